// The preview tabs of each conversation: at most one tab per path, one active tab, and the
// watcher kept in step with which paths each conversation shows. Held in memory for the page's life.
import { createSignal } from 'solid-js';
import type { PreviewWatcher } from './watcher';

export type OpenSource = 'artifact_preview' | 'artifact_auto_preview' | (string & {});

export interface PreviewTab {
  path: string;
  refreshVersion: number;
  openSource: OpenSource;
}

export interface ConversationPreviews {
  tabs: PreviewTab[];
  activePath: string | null;
}

const kEmpty: ConversationPreviews = { tabs: [], activePath: null };

export function createPreviewTabs(deps: { watcher: Pick<PreviewWatcher, 'watchPreview' | 'unwatchPreview'> }) {
  const { watcher } = deps;
  const [states, setStates] = createSignal<ReadonlyMap<string, ConversationPreviews>>(new Map());

  const stateOf = (conversation: string) => states().get(conversation) ?? kEmpty;

  function update(conversation: string, next: ConversationPreviews) {
    setStates((map) => {
      const copy = new Map(map);
      if (next.tabs.length === 0 && next.activePath === null) copy.delete(conversation);
      else copy.set(conversation, next);
      return copy;
    });
  }

  function withTab(state: ConversationPreviews, path: string, openSource: OpenSource): ConversationPreviews {
    const index = state.tabs.findIndex((tab) => tab.path === path);
    if (index < 0) return { ...state, tabs: [...state.tabs, { path, refreshVersion: 1, openSource }] };
    const tabs = state.tabs.slice();
    tabs[index] = { ...tabs[index], refreshVersion: tabs[index].refreshVersion + 1, openSource };
    return { ...state, tabs };
  }

  function openPreview(conversation: string | null | undefined, rawPath: string, source: OpenSource = 'artifact_preview') {
    const path = rawPath.trim();
    if (!conversation || !path) return;
    update(conversation, { ...withTab(stateOf(conversation), path, source), activePath: path });
    watcher.watchPreview(conversation, path);
  }

  function openPreviews(conversation: string | null | undefined, rawPaths: string[], source: OpenSource = 'artifact_preview') {
    if (!conversation) return;
    const paths = [...new Set(rawPaths.map((p) => p.trim()).filter(Boolean))];
    if (paths.length === 0) return;
    let state = stateOf(conversation);
    for (const path of paths) state = withTab(state, path, source);
    update(conversation, { ...state, activePath: paths[paths.length - 1] });
    for (const path of paths) watcher.watchPreview(conversation, path);
  }

  function closePreview(conversation: string | null | undefined, rawPath: string) {
    const path = rawPath.trim();
    if (!conversation || !path) return;
    const state = stateOf(conversation);
    const index = state.tabs.findIndex((tab) => tab.path === path);
    if (index < 0) return;
    const tabs = state.tabs.filter((_, i) => i !== index);
    let activePath = state.activePath;
    if (activePath === path) activePath = (tabs[index] ?? tabs[index - 1])?.path ?? null;
    update(conversation, { tabs, activePath });
    watcher.unwatchPreview(conversation, path);
  }

  function reorderPreview(conversation: string | null | undefined, rawPath: string, rawIndex: number) {
    const path = rawPath.trim();
    if (!conversation || !path) return;
    const state = stateOf(conversation);
    const from = state.tabs.findIndex((tab) => tab.path === path);
    if (from < 0) return;
    const target = Math.min(Math.max(Math.trunc(rawIndex) || 0, 0), state.tabs.length - 1);
    if (target === from) return;
    const tabs = state.tabs.slice();
    const [tab] = tabs.splice(from, 1);
    tabs.splice(target, 0, tab);
    update(conversation, { ...state, tabs });
  }

  function activatePreview(conversation: string | null | undefined, rawPath: string, source: OpenSource = 'artifact_preview') {
    const path = rawPath.trim();
    if (!conversation || !path) return;
    const state = stateOf(conversation);
    const index = state.tabs.findIndex((tab) => tab.path === path);
    if (index < 0) return;
    const tabs = state.tabs.slice();
    const wasActive = state.activePath === path;
    // Switching tabs reloads the preview, so what it shows is the file as it is now.
    tabs[index] = { ...tabs[index], openSource: source, refreshVersion: tabs[index].refreshVersion + (wasActive ? 0 : 1) };
    update(conversation, { tabs, activePath: path });
  }

  function clearConversationPreviews(conversation: string) {
    for (const tab of stateOf(conversation).tabs) watcher.unwatchPreview(conversation, tab.path);
    update(conversation, kEmpty);
  }

  function clearAllPreviews() {
    for (const conversation of [...states().keys()]) clearConversationPreviews(conversation);
  }

  return {
    previews: (conversation: string | null | undefined) => (conversation ? stateOf(conversation) : kEmpty),
    hasPreviews: (conversation: string | null | undefined) => !!conversation && stateOf(conversation).tabs.length > 0,
    openPreview,
    openPreviews,
    closePreview,
    reorderPreview,
    activatePreview,
    clearConversationPreviews,
    clearAllPreviews,
  };
}

export type PreviewTabs = ReturnType<typeof createPreviewTabs>;
