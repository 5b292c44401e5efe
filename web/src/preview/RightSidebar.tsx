// The session page's right-hand column of preview tabs, with the floating workspace panel and the
// buttons that open both. The conversation itself is the children; in full screen the previews
// take the whole page.
import { createEffect, createMemo, For, on, onCleanup, Show, type JSX } from 'solid-js';
import '../ui/markdown/markdown.css';
import './preview.css';
import { artifactId, reportedExtension } from './fingerprint';
import { PreviewPane } from './PreviewPane';
import type { ArtifactRef } from './autoPreview';
import type { RightSidebarState } from './rightSidebar';
import { kSidebarCollapseBelow, kSidebarDefaultWidth, kReadingHoldMs } from './sidebarLayout';
import { TabStrip } from './TabStrip';
import { ExpandIcon, ShrinkIcon, SidebarIcon, WorkspaceIcon } from './icons';
import {
  kFileMissing,
  kFullscreenEnter,
  kFullscreenExit,
  kResizeHandleTitle,
  kSidebarCollapse,
  kSidebarEmpty,
  kSidebarExpand,
  kWorkspacePanelCollapseLabel,
  kWorkspacePanelCollapseTitle,
  kWorkspacePanelExpandLabel,
  kWorkspacePanelExpandTitle,
} from './texts';
import { createWorkspaceTree, WorkspacePanel } from './WorkspacePanel';

export interface RightSidebarProps {
  model: RightSidebarState;
  /** The shown conversation, or null (a new task, the expert page). */
  conversationId: string | null;
  /** The shown conversation's working directory. */
  directory: string | null;
  /** Whether the conversation has messages (the panel closes when it has none). */
  hasMessages?: boolean;
  /**
   * The artifacts of the shown conversation's assistant messages, once its messages are loaded
   * (undefined while they are not): new ones open by themselves.
   */
  artifacts?: readonly ArtifactRef[];
  /** The left sidebar's state: in full screen the tabs keep clear of the window controls. */
  leftSidebarCollapsed?: boolean;
  children?: JSX.Element;
}

export function RightSidebar(props: RightSidebarProps) {
  const model = props.model;
  const bridge = model.bridge;
  const previews = () => model.tabs.previews(props.conversationId);
  // Panes are keyed by path, so a tab's new version reloads its pane instead of replacing it.
  const paths = createMemo(() => previews().tabs.map((tab) => tab.path), undefined, {
    equals: (a, b) => a.length === b.length && a.every((p, i) => p === b[i]),
  });
  // A memo: the directory is derived from the messages, which change with every streamed token.
  const directory = createMemo(() => props.directory);
  const { tree, loaded, toggle } = createWorkspaceTree(model, directory);
  let panelEl: HTMLDivElement | undefined;
  let panelButton: HTMLButtonElement | undefined;
  let holdTimer: ReturnType<typeof setTimeout> | undefined;

  // Width changes let the conversation settle before it follows again.
  const hold = () => {
    model.setLayoutSettling(true);
    clearTimeout(holdTimer);
    holdTimer = setTimeout(() => model.setLayoutSettling(false), kReadingHoldMs);
  };
  const reportToggle = (action: 'expand' | 'collapse', source: string) =>
    model.track('right_preview_sidebar_toggled', { action, source, task_id: props.conversationId });
  const expand = (source = 'sidebar_button') => {
    hold();
    model.setExpanded(true);
    reportToggle('expand', source);
  };
  const collapse = (source = 'sidebar_button') => {
    hold();
    model.collapse();
    reportToggle('collapse', source);
  };

  // A new conversation starts collapsed, and opens again when it already has tabs.
  createEffect(
    on(
      () => props.conversationId,
      (id) => {
        model.collapse();
        model.setPanelOpen(false);
        if (model.tabs.hasPreviews(id)) model.setExpanded(true);
      },
    ),
  );
  createEffect(() => {
    if (props.hasMessages === false) model.setPanelOpen(false);
  });
  createEffect(() => {
    const id = props.conversationId;
    const artifacts = props.artifacts;
    if (id && artifacts) model.autoPreview.observe(id, artifacts);
  });

  // Narrow windows have no room for the column.
  const onResize = () => {
    if (window.innerWidth < kSidebarCollapseBelow) model.collapse();
  };
  window.addEventListener('resize', onResize);
  // Applications installed while the window was in the background show up on the next menu.
  let blurred = false;
  const onBlur = () => (blurred = true);
  const onFocus = () => {
    if (blurred) model.applications.invalidateApplications();
    blurred = false;
  };
  window.addEventListener('blur', onBlur);
  window.addEventListener('focus', onFocus);
  // Clicks outside the panel and its button close it.
  const onDocumentDown = (event: PointerEvent) => {
    const target = event.target as Node;
    if (!model.panelOpen() || panelEl?.contains(target) || panelButton?.contains(target)) return;
    model.setPanelOpen(false);
  };
  document.addEventListener('pointerdown', onDocumentDown);
  onCleanup(() => {
    window.removeEventListener('resize', onResize);
    window.removeEventListener('blur', onBlur);
    window.removeEventListener('focus', onFocus);
    document.removeEventListener('pointerdown', onDocumentDown);
    clearTimeout(holdTimer);
  });

  function openFromPanel(path: string) {
    model.setPanelOpen(false);
    model.tabs.openPreview(props.conversationId, path);
    expand('artifact_preview');
  }

  // Each click checks its file first; only the last click's tab is activated, whatever order the
  // checks answer in.
  let activation = 0;
  async function activate(path: string) {
    const mine = ++activation;
    if (bridge.insideShell()) {
      let exists = false;
      if (path.startsWith('/')) {
        try {
          await bridge.invoke('plugin:fs|stat', { path });
          exists = true;
        } catch {
          exists = false;
        }
      }
      if (mine !== activation) return;
      if (!exists) model.toast(kFileMissing);
    }
    model.tabs.activatePreview(props.conversationId, path);
  }

  function close(path: string) {
    model.tabs.closePreview(props.conversationId, path);
    if (!model.tabs.hasPreviews(props.conversationId)) collapse('preview_close');
  }

  // Dragging the left edge.
  function onHandleDown(event: PointerEvent) {
    if (event.button !== 0) return;
    const handle = event.currentTarget as HTMLElement;
    handle.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const startWidth = model.width();
    model.setResizing(true);
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    const move = (e: PointerEvent) => model.setWidth(startWidth + (startX - e.clientX));
    const end = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', end);
      handle.removeEventListener('pointercancel', end);
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
      model.setResizing(false);
      model.storeWidth();
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', end);
    handle.addEventListener('pointercancel', end);
  }
  function onHandleDoubleClick() {
    model.setWidth(kSidebarDefaultWidth);
    model.storeWidth();
  }

  const sidebarStyle = () => {
    if (!model.expanded()) return { width: '0px' };
    if (model.fullscreen()) return { width: '100%' };
    return { width: `${model.width()}px` };
  };

  return (
    <div class="preview-layout" classList={{ 'preview-fullscreen': model.expanded() && model.fullscreen(), 'layout-settling': model.layoutSettling() }}>
      <div class="preview-main">
        {props.children}
        <div class="preview-actions">
          <Show when={directory()}>
            <button
              type="button"
              class="icon-button"
              ref={panelButton}
              classList={{ pressed: model.panelOpen() }}
              title={model.panelOpen() ? kWorkspacePanelCollapseTitle : kWorkspacePanelExpandTitle}
              aria-label={model.panelOpen() ? kWorkspacePanelCollapseLabel : kWorkspacePanelExpandLabel}
              aria-expanded={model.panelOpen()}
              onClick={() => model.setPanelOpen(!model.panelOpen())}
            >
              <WorkspaceIcon />
            </button>
          </Show>
          <Show when={!model.expanded()}>
            <button type="button" class="icon-button" title={kSidebarExpand} aria-label={kSidebarExpand} onClick={() => expand()}>
              <SidebarIcon />
            </button>
          </Show>
        </div>
        <Show when={model.panelOpen()}>
          <WorkspacePanel
            model={model}
            taskId={props.conversationId}
            tree={tree()}
            loaded={loaded()}
            onToggle={toggle}
            onOpenFile={openFromPanel}
            ref={(el) => (panelEl = el)}
          />
        </Show>
      </div>
      <aside
        class="right-sidebar"
        classList={{ expanded: model.expanded(), resizing: model.resizing() }}
        style={sidebarStyle()}
        aria-hidden={!model.expanded()}
      >
        <Show when={model.expanded() && !model.fullscreen()}>
          <div class="resize-handle" title={kResizeHandleTitle} onPointerDown={onHandleDown} onDblClick={onHandleDoubleClick} />
        </Show>
        <Show
          when={previews().tabs.length > 0}
          fallback={
            <div class="sidebar-empty">
              <div class="sidebar-header sidebar-header-empty">
                <button type="button" class="icon-button" title={kSidebarCollapse} aria-label={kSidebarCollapse} onClick={() => collapse()}>
                  <SidebarIcon />
                </button>
              </div>
              <div class="sidebar-empty-text">{kSidebarEmpty}</div>
            </div>
          }
        >
          <div class="sidebar-header" classList={{ 'clear-controls': model.fullscreen() && !!props.leftSidebarCollapsed }}>
            <TabStrip
              tabs={previews().tabs}
              activePath={previews().activePath}
              onActivate={(path) => void activate(path)}
              onClose={close}
              onReorder={(path, index) => model.tabs.reorderPreview(props.conversationId, path, index)}
            />
            <div class="sidebar-header-actions">
              <button
                type="button"
                class="icon-button"
                title={model.fullscreen() ? kFullscreenExit : kFullscreenEnter}
                aria-label={model.fullscreen() ? kFullscreenExit : kFullscreenEnter}
                aria-pressed={model.fullscreen()}
                onClick={() => {
                  hold();
                  const active = previews().activePath ?? '';
                  model.track('preview_fullscreen_toggled', {
                    artifact_id: artifactId(active),
                    file_extension: reportedExtension(active),
                    action: model.fullscreen() ? 'exit' : 'enter',
                    task_id: props.conversationId,
                  });
                  model.setFullscreen(!model.fullscreen());
                }}
              >
                {model.fullscreen() ? <ShrinkIcon /> : <ExpandIcon />}
              </button>
              <button type="button" class="icon-button" title={kSidebarCollapse} aria-label={kSidebarCollapse} onClick={() => collapse()}>
                <SidebarIcon />
              </button>
            </div>
          </div>
          <div class="sidebar-body">
            <For each={paths()}>
              {(path) => (
                <div class="pane-slot" hidden={path !== previews().activePath}>
                  <PreviewPane
                    model={model}
                    owner={props.conversationId!}
                    path={path}
                    refreshVersion={previews().tabs.find((t) => t.path === path)?.refreshVersion ?? 1}
                    openSource={previews().tabs.find((t) => t.path === path)?.openSource}
                    focused={path === previews().activePath && model.expanded()}
                  />
                </div>
              )}
            </For>
          </div>
        </Show>
      </aside>
    </div>
  );
}
