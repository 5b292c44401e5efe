// The welcome composer's choice of the folder the new task works in.
import { createSignal, For, onCleanup, Show } from 'solid-js';
import type { Bridge } from '../bridge';
import type { RecentWorkspace } from '../stores/workspace/workspaceStore';
import { displayName, groupIdOf } from '../stores/workspace/paths';
import * as t from '../texts';
import { CloseIcon, FolderIcon } from './icons';

export interface WorkspacePickerProps {
  bridge: Pick<Bridge, 'invoke'>;
  selectedPath: string | null;
  recent: RecentWorkspace[];
  groupNames: Record<string, string>;
  disabled?: boolean;
  onSelect: (path: string) => void;
  onClear: () => void;
  onError: (text: string) => void;
}

/** A folder's name as the sidebar shows it: its group's name, else its last component. */
export const workspaceDisplayName = (path: string, groupNames: Record<string, string>) => groupNames[groupIdOf(path)] ?? displayName(path);

export function WorkspacePicker(props: WorkspacePickerProps) {
  const [menuOpen, setMenuOpen] = createSignal(false);
  const [picking, setPicking] = createSignal(false);
  let host!: HTMLDivElement;

  const name = () => (props.selectedPath ? workspaceDisplayName(props.selectedPath, props.groupNames) : null);

  async function accept(path: string, failureText: string): Promise<boolean> {
    let status: string;
    try {
      status = await props.bridge.invoke('check_workspace_directory', { path });
    } catch {
      props.onError(failureText);
      return false;
    }
    if (status === 'missing') props.onError(t.kWorkspaceMissing);
    else if (status === 'permissionDenied') props.onError(t.kWorkspacePermissionDenied);
    else {
      props.onSelect(path);
      return true;
    }
    return false;
  }

  async function pickDirectory() {
    setMenuOpen(false);
    setPicking(true);
    try {
      let chosen: string | string[] | null;
      try {
        chosen = await props.bridge.invoke('plugin:dialog|open', { directory: true, multiple: false, title: t.kChooseWorkspace });
      } catch {
        props.onError(t.kFolderPickerFailed);
        return;
      }
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await accept(path, t.kPickedFolderCheckFailed);
    } finally {
      setPicking(false);
    }
  }

  const onDocumentDown = (event: MouseEvent) => {
    if (!host.contains(event.target as Node)) setMenuOpen(false);
  };
  document.addEventListener('mousedown', onDocumentDown);
  onCleanup(() => document.removeEventListener('mousedown', onDocumentDown));

  return (
    <div class="workspace-picker" ref={host}>
      <button
        type="button"
        class="workspace-button"
        disabled={props.disabled || picking()}
        aria-busy={picking()}
        aria-label={name() ? t.currentWorkspaceLabel(name() as string) : t.kChooseWorkspace}
        title={props.selectedPath ?? t.kChooseWorkspace}
        onClick={() => (props.recent.length === 0 ? void pickDirectory() : setMenuOpen((open) => !open))}
      >
        <FolderIcon size={14} />
        <span class="workspace-name">{name() ?? t.kChooseWorkspace}</span>
      </button>
      <Show when={props.selectedPath}>
        <button type="button" class="workspace-clear" title={t.kClearWorkspace} aria-label={t.kClearWorkspace} onClick={props.onClear}>
          <CloseIcon size={12} />
        </button>
      </Show>
      <Show when={menuOpen()}>
        <div class="menu workspace-menu" role="menu">
          <button type="button" role="menuitem" class="menu-item" onClick={() => void pickDirectory()}>
            <FolderIcon size={14} />
            {t.kChooseDirectory}
          </button>
          <div class="menu-heading">{t.kRecentWorkspaces}</div>
          <For each={props.recent}>
            {(recent) => (
              <button
                type="button"
                role="menuitem"
                class="menu-item"
                title={recent.path}
                onClick={async () => {
                  if (await accept(recent.path, t.kRecentFolderCheckFailed)) setMenuOpen(false);
                }}
              >
                <FolderIcon size={14} />
                {workspaceDisplayName(recent.path, props.groupNames)}
              </button>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}
