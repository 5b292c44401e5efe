// The forced-update card: shown while the version gate refuses sending, at the end of the open
// conversation or in place of the home page. What it offers follows the update's phase.
import { Match, Show, Switch } from 'solid-js';
import type { ForceUpdate } from './forceUpdate';
import * as t from './updateTexts';
import './updates.css';

type CardGate = Pick<ForceUpdate, 'phase' | 'downloadPercent' | 'startUpdate' | 'openFallbackDownloadPage'> & {
  /** Why the update could not be installed (the last failure of the updater), when known. */
  failureText?: () => string | null;
};

function Status(props: { text: string; spinning?: boolean }) {
  return (
    <div class="force-update-status" role="status" aria-live="polite">
      <Show when={props.spinning}>
        <span class="force-update-spinner" aria-hidden="true" />
      </Show>
      <span>{props.text}</span>
    </div>
  );
}

export function ForceUpdateCard(props: { gate: CardGate }) {
  const gate = props.gate;
  const percent = () => gate.downloadPercent();
  return (
    <section class="force-update-card" data-phase={gate.phase()}>
      <p class="force-update-notice">{t.kForceUpdateNotice}</p>
      <Show when={gate.phase() === 'failed' && gate.failureText?.()}>
        <p class="force-update-failure">{gate.failureText?.()}</p>
      </Show>
      <div class="force-update-actions">
        <Switch>
          <Match when={gate.phase() === 'prompt'}>
            <button type="button" class="button primary" onClick={() => void gate.startUpdate()}>
              {t.kStartUpdate}
            </button>
          </Match>
          <Match when={gate.phase() === 'ready'}>
            <button type="button" class="button primary" onClick={() => void gate.startUpdate()}>
              {t.kInstallAndRestart}
            </button>
          </Match>
          <Match when={gate.phase() === 'connecting'}>
            <Status text={t.kConnecting} spinning />
          </Match>
          <Match when={gate.phase() === 'downloading'}>
            <Status text={percent() === null ? t.kDownloading : `${t.kDownloading}  ${percent()}%`} />
          </Match>
          <Match when={gate.phase() === 'installing'}>
            <Status text={t.kInstalling} spinning />
          </Match>
          <Match when={gate.phase() === 'failed'}>
            <button type="button" class="button primary" onClick={() => void gate.openFallbackDownloadPage()}>
              {t.kFallbackDownload}
            </button>
          </Match>
        </Switch>
      </div>
    </section>
  );
}
