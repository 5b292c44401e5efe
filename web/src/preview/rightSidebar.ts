// The right sidebar's model: preview tabs per conversation, the watcher that refreshes them, the
// cache of applications for "open with", the column's layout and the workspace panel's flag.
// The stores reach it through `dropSessionState` (a deleted conversation) and `resetAutoPreviews`
// (a new agent); the page reads the rest.
import { createSignal } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import type { Bridge } from '../bridge';
import type { KeyValueStorage } from '../stores/workspace/storage';
import { createApplicationsCache } from './applications';
import { createAutoPreview } from './autoPreview';
import { createPreviewTabs } from './previewTabs';
import { clampSidebarWidth, kSidebarDefaultWidth, readSidebarWidth, storeSidebarWidth } from './sidebarLayout';
import { createPreviewWatcher } from './watcher';

export interface RightSidebarDeps {
  bridge: Bridge;
  storage?: KeyValueStorage;
  toast?: (text: string) => void;
  /** Usage reports (the analytics catalogue's names). */
  track?: TrackEvent;
  now?: () => number;
}

export function createRightSidebarState(deps: RightSidebarDeps) {
  const { bridge } = deps;
  const track: TrackEvent = deps.track ?? (() => {});
  const watcher = createPreviewWatcher({ bridge });
  const tabs = createPreviewTabs({ watcher });
  const applications = createApplicationsCache({ bridge, now: deps.now });

  const [expanded, setExpanded] = createSignal(false);
  const [fullscreen, setFullscreen] = createSignal(false);
  const [resizing, setResizing] = createSignal(false);
  const [panelOpen, setPanelOpen] = createSignal(false);
  // True for a moment after the column opens, closes or changes width: the conversation view holds
  // its reading position meanwhile instead of following the changing widths.
  const [layoutSettling, setLayoutSettling] = createSignal(false);
  // New artifacts refresh their tabs in place when all are shown already; otherwise they open and
  // the column expands.
  function openArtifacts(conversation: string, paths: string[]) {
    const state = tabs.previews(conversation);
    const inPlace =
      expanded() && state.activePath === paths[paths.length - 1] && paths.every((path) => state.tabs.some((tab) => tab.path === path));
    if (!inPlace) setPanelOpen(false);
    tabs.openPreviews(conversation, paths, 'artifact_auto_preview');
    if (!inPlace) {
      setExpanded(true);
      track('artifact_auto_preview_expanded', { task_id: conversation });
    }
  }
  const autoPreview = createAutoPreview({ open: openArtifacts });

  const [width, setWidthSignal] = createSignal(deps.storage ? readSidebarWidth(deps.storage) : kSidebarDefaultWidth);

  return {
    bridge,
    watcher,
    tabs,
    applications,
    toast: deps.toast ?? (() => {}),
    track,
    expanded,
    setExpanded,
    fullscreen,
    setFullscreen,
    resizing,
    setResizing,
    panelOpen,
    setPanelOpen,
    layoutSettling,
    setLayoutSettling,
    width,
    setWidth: (value: number) => setWidthSignal(clampSidebarWidth(value)),
    storeWidth: () => {
      if (deps.storage) storeSidebarWidth(deps.storage, width());
    },
    collapse() {
      setExpanded(false);
      setFullscreen(false);
    },
    autoPreview,
    /** A deleted conversation: its tabs, their watches and what it has shown go. */
    dropSessionState: (sessionId: string) => {
      tabs.clearConversationPreviews(sessionId);
      autoPreview.forget(sessionId);
    },
    resetAutoPreviews: () => autoPreview.reset(),
  };
}

export type RightSidebarState = ReturnType<typeof createRightSidebarState>;
