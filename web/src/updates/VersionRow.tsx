// The settings page's version row: the application version and one button, "更新并重启" when a
// downloaded update is ready, else a manual check (neither quiet nor throttled) whose outcome is
// told in a notice. Disabled while the forced update runs.
import type { AppUpdater } from './appUpdater';
import * as t from './updateTexts';
import './updates.css';

type RowUpdater = Pick<AppUpdater, 'appVersion' | 'updateStatus' | 'checkForUpdates' | 'installUpdateAndRestart' | 'isUpdating'>;

export interface VersionRowProps {
  updater: RowUpdater;
  notify: { info: (text: string) => void; error: (text: string) => void };
}

export async function handleUpdateClick(props: VersionRowProps): Promise<void> {
  const { updater, notify } = props;
  try {
    if (updater.updateStatus().kind === 'ready') {
      await updater.installUpdateAndRestart();
      return;
    }
    const result = await updater.checkForUpdates({ respectThrottle: false, quiet: false, autoDownload: true });
    if (result.state === 'error') notify.error(t.kCheckFailed);
    else if (result.state === 'latest') notify.info(t.kAlreadyLatest);
    else if (result.state === 'available') notify.info(t.kFoundDownloading);
  } catch (error) {
    console.error(t.kLogUpdateClickFailed, error);
    notify.error(t.kCheckFailed);
  }
}

export function VersionRow(props: VersionRowProps) {
  return (
    <div class="version-row">
      <span>
        {t.kVersionInfo} <span class="version-value">V {props.updater.appVersion() ?? '...'}</span>
      </span>
      <button type="button" class="button" disabled={props.updater.isUpdating()} onClick={() => void handleUpdateClick(props)}>
        {props.updater.updateStatus().kind === 'ready' ? t.kUpdateAndRestart : t.kCheckForUpdates}
      </button>
    </div>
  );
}
