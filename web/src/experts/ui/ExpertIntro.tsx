// The one-time introduction of experts: shown while the account has not acknowledged the feature
// (never while that is still unknown), there are experts to offer and nothing suspends it. Both the button and closing
// acknowledge it through the service; a failed acknowledgement keeps the dialog open.
import { createSignal, Show } from 'solid-js';
import * as t from '../../texts';
import { catalogErrorText } from './ExpertCatalogPage';
import { useExpertUi } from './context';
import './experts.css';

export interface ExpertIntroProps {
  /** Another page shows, the version gate blocks sending, the credits notice is due. */
  suspended: () => boolean;
  /** After "去试试" was acknowledged: expand the task sidebar and open the catalog. */
  onTry: () => void;
}

export const acknowledgeErrorText = (failure: unknown) =>
  failure instanceof Error && failure.message === t.kExpertConfirmFailed ? failure.message : catalogErrorText(failure);

export function ExpertIntro(props: ExpertIntroProps) {
  const ui = useExpertUi();
  const [confirming, setConfirming] = createSignal(false);
  // A catalog without experts has nothing to introduce; it waits like a missing one.
  const shown = () => !!ui && ui.catalog.confirmed() === false && (ui.catalog.catalog()?.experts.length ?? 0) > 0 && !props.suspended();

  async function acknowledge(action: 'click' | 'close') {
    if (!ui || confirming()) return;
    ui.track(action === 'click' ? 'feature_popup_click' : 'feature_popup_close', { feature: 'experts', source: 'intro' });
    const account = ui.catalog.account();
    setConfirming(true);
    try {
      await ui.catalog.acknowledge();
    } catch (failure) {
      ui.toast(acknowledgeErrorText(failure));
      return;
    } finally {
      setConfirming(false);
    }
    if (action === 'click' && ui.catalog.account() === account) props.onTry();
  }

  return (
    <Show when={shown()}>
      <div class="expert-dialog-backdrop">
        <div class="expert-dialog expert-intro" role="dialog" aria-modal="true" aria-labelledby="expert-intro-title">
          <button type="button" class="expert-dialog-close" aria-label={t.kExpertIntroClose} disabled={confirming()} onClick={() => void acknowledge('close')}>
            ×
          </button>
          <h2 id="expert-intro-title">{t.kExpertIntroTitle}</h2>
          <p class="expert-intro-body">{t.kExpertIntroBody}</p>
          <button type="button" class="expert-dialog-use" disabled={confirming()} onClick={() => void acknowledge('click')}>
            {confirming() ? t.kExpertIntroConfirming : t.kExpertIntroTry}
          </button>
        </div>
      </div>
    </Show>
  );
}
