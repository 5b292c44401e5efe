// A file the assistant produced: its name, the "synced" badge when the file was changed after it
// was created, and open, reveal and open-with actions. The path comes from the agent; the shell's
// opener decides what it may open (it never runs executables or desktop entries).
import { createSignal, onCleanup, onMount, Show } from 'solid-js';
import { artifactAnalyticsIds, trackArtifactGenerated } from '../analytics/analytics';
import { OpenWithMenu } from '../preview/OpenWithMenu';
import type { CompatibleApplication, FileStat } from '../bridge/commands';
import * as t from '../texts';
import { baseName, isAbsoluteArtifactPath } from './artifacts';
import { exposeOnce } from './exposure';
import { Icon } from './icons';
import { useConversationServices } from './services';

/** The last status of each path, so a redrawn card shows its badge at once. */
const lastStatus = new Map<string, FileStat | null>();

export const isSynced = (stat: FileStat | null | undefined) =>
  !!stat && stat.birthtime !== null && stat.birthtime !== undefined && stat.birthtime !== stat.mtime;

export interface ArtifactCardProps {
  path: string;
  sessionId: string;
  messageId: string;
  artifactId: string;
  generatedWhileStreaming: boolean;
}

export function ArtifactCard(props: ArtifactCardProps) {
  const services = useConversationServices();
  const { bridge, track } = services;
  const path = () => props.path.trim();
  const name = () => baseName(path());
  // Reports name the file by a hash of its path and its extension, never by its name.
  const ids = () => artifactAnalyticsIds(path());
  const usable = () => bridge.insideShell() && isAbsoluteArtifactPath(path());
  const [stat, setStat] = createSignal<FileStat | null | undefined>(lastStatus.get(path()));
  let card!: HTMLDivElement;

  async function refreshStatus(): Promise<FileStat | null> {
    if (!usable()) return null;
    const key = path();
    const result = await bridge.invoke('plugin:fs|stat', { path: key }).catch(() => null);
    lastStatus.set(key, result);
    if (key === path()) setStat(result);
    return result;
  }

  onMount(() => {
    if (props.generatedWhileStreaming) trackArtifactGenerated(path(), props.sessionId, props.messageId);
    exposeOnce(card, () => track('artifact_card_exposed', { ...ids(), task_id: props.sessionId, message_id: props.messageId }));
    if (!usable()) return;
    void refreshStatus();
    let watchId: number | null = null;
    let stopped = false;
    let unlisten = () => {};
    bridge.invoke('plugin:fs|watch', { path: path() }).then(
      (id) => {
        if (stopped) {
          void bridge.invoke('plugin:fs|unwatch', { rid: id }).catch(() => {});
          return;
        }
        watchId = id;
        unlisten = bridge.listen(`fs://watch/${id}`, () => void refreshStatus());
      },
      () => {},
    );
    onCleanup(() => {
      stopped = true;
      unlisten();
      if (watchId !== null) void bridge.invoke('plugin:fs|unwatch', { rid: watchId }).catch(() => {});
    });
  });

  /** The file's status when it can be used; null (after the missing-file toast) when not. */
  async function presentFile(): Promise<FileStat | null> {
    const current = usable() ? (stat() ?? (await refreshStatus())) : null;
    if (!current) {
      track('artifact_open_failed', { ...ids(), error_type: 'missing_or_moved' });
      services.toast.error(t.kArtifactMissing);
    }
    return current;
  }

  async function open() {
    track('artifact_item_clicked', { ...ids(), task_id: props.sessionId, message_id: props.messageId, source: 'message_card' });
    if (!(await presentFile())) return;
    if (services.previewArtifact) {
      services.previewArtifact(path(), props.sessionId, props.messageId);
      return;
    }
    await bridge.invoke('plugin:opener|open_path', { path: path() }).catch(() => {
      track('artifact_open_failed', { ...ids(), error_type: 'open_failed' });
      services.toast.error(t.kArtifactMissing);
    });
  }

  async function reveal() {
    track('artifact_reveal_clicked', { ...ids(), source: 'message_card' });
    if (!(await presentFile())) return;
    await bridge.invoke('plugin:opener|reveal_item_in_dir', { path: path() }).catch(() => {
      track('artifact_open_failed', { ...ids(), error_type: 'reveal_failed' });
      services.toast.error(t.kArtifactMissing);
    });
  }

  async function openWith(app: CompatibleApplication) {
    if (!(await presentFile())) return;
    await bridge.invoke('open_artifact_with_application', { path: path(), applicationPath: app.path }).catch(() => {
      track('artifact_open_failed', { ...ids(), error_type: 'open_with_failed' });
      services.toast.error(t.kOpenWithFailed);
    });
  }

  return (
    <div class="artifact-card" ref={card} data-artifact-id={props.artifactId}>
      <button type="button" class="artifact-main" onClick={() => void open()} title={path()}>
        <span class="artifact-icon">
          <Icon name="file" size={20} />
        </span>
        <span class="artifact-name">{name()}</span>
        <Show when={isSynced(stat())}>
          <span class="artifact-badge">{t.kArtifactSynced}</span>
        </Show>
      </button>
      <div class="artifact-actions">
        <OpenWithMenu
          path={path()}
          applications={services.applications}
          insideShell={usable()}
          onReveal={() => void reveal()}
          onOpenWith={(app) => void openWith(app)}
        />
      </div>
    </div>
  );
}
