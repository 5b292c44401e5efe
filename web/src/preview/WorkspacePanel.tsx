// The floating workspace panel: the conversation's working directory as a tree, reloaded shortly
// after the folder changes and every second while one is known (never while a load still runs).
import { createEffect, createSignal, For, on, onCleanup, Show } from 'solid-js';
import { artifactAnalyticsIds } from '../analytics/artifactIds';
import type { RightSidebarState } from './rightSidebar';
import { isArchiveName } from './fileKinds';
import { ChevronIcon, FileIcon, FolderIcon } from './icons';
import { kLogWatchFailed, kWorkspaceEmpty, kWorkspaceHeading, kWorkspacePermissionDenied } from './texts';
import { countFiles, loadTree, mergeTree, toggleFolder, type TreeNode } from './workspaceTree';

export const kTreeWatchDebounceMs = 100;
export const kTreePollMs = 1000;

/** The tree of a directory, kept loaded while the directory is known. */
export function createWorkspaceTree(model: RightSidebarState, directory: () => string | null) {
  const [tree, setTree] = createSignal<TreeNode[]>([]);
  const [refresh, setRefresh] = createSignal(0);
  /** The directory whose listing has come back at least once (the tree then shows it). */
  const [loadedFor, setLoadedFor] = createSignal<string | null>(null);
  const reported = new Set<string>();
  let loadNumber = 0;
  let lastDirectory: string | null = null;
  let loading = false;

  createEffect(
    on([directory, refresh], ([dir]) => {
      if (!dir) {
        lastDirectory = null;
        setTree([]);
        setLoadedFor(null);
        return;
      }
      if (loading && dir === lastDirectory) return;
      const number = ++loadNumber;
      if (dir !== lastDirectory) {
        setTree([]);
        setLoadedFor(null);
      }
      lastDirectory = dir;
      loading = true;
      const list = (path: string) => model.bridge.invoke('directory_file_list', { directory: dir, path });
      void loadTree(dir, list, () => number !== loadNumber).then(({ nodes, rootError }) => {
        if (number === loadNumber) loading = false;
        if (number !== loadNumber || directory() !== dir) return;
        if (rootError && /permission denied/i.test(rootError)) {
          if (!reported.has(dir)) {
            reported.add(dir);
            model.toast(kWorkspacePermissionDenied);
          }
        } else if (!rootError) {
          reported.delete(dir);
        }
        setTree((shown) => mergeTree(shown, nodes));
        setLoadedFor(dir);
      });
    }),
  );

  // A watch on the folder and a poll while a directory is known.
  createEffect(() => {
    const dir = directory();
    if (!dir || !model.bridge.insideShell()) return;
    let debounce: ReturnType<typeof setTimeout> | undefined;
    let stop: (() => void) | null = null;
    let ended = false;
    void model.bridge
      .invoke('plugin:fs|watch', { path: dir })
      .then((id) => {
        const unlisten = model.bridge.listen<{ kind?: string }>(`fs://watch/${id}`, (event) => {
          if (event?.kind === 'other') return;
          clearTimeout(debounce);
          debounce = setTimeout(() => setRefresh((n) => n + 1), kTreeWatchDebounceMs);
        });
        stop = () => {
          unlisten();
          void model.bridge.invoke('plugin:fs|unwatch', { rid: id }).catch(() => {});
        };
        if (ended) stop();
      })
      .catch((error) => console.warn(kLogWatchFailed, error));
    const poll = setInterval(() => setRefresh((n) => n + 1), kTreePollMs);
    onCleanup(() => {
      ended = true;
      clearTimeout(debounce);
      clearInterval(poll);
      stop?.();
    });
  });

  return {
    tree,
    loaded: () => directory() !== null && loadedFor() === directory(),
    toggle: (id: number) => setTree((nodes) => toggleFolder(nodes, id)),
  };
}

export function WorkspacePanel(props: {
  model: RightSidebarState;
  /** The task whose working directory the panel shows. */
  taskId: string | null;
  tree: TreeNode[];
  /** The tree holds the directory's listing (not the empty tree of a load still running). */
  loaded: boolean;
  onToggle: (id: number) => void;
  onOpenFile: (path: string) => void;
  ref?: (el: HTMLDivElement) => void;
}) {
  // The panel is mounted each time it opens: one exposure per opening, once its listing is there.
  let exposed = false;
  createEffect(() => {
    if (exposed || !props.loaded) return;
    exposed = true;
    const count = countFiles(props.tree);
    props.model.track('artifact_area_exposed', {
      task_id: props.taskId,
      artifact_count: count,
      empty_status: count === 0 ? 'empty' : 'has_artifacts',
    });
  });

  function openFile(node: TreeNode) {
    props.model.track('artifact_item_clicked', {
      ...artifactAnalyticsIds(node.path),
      task_id: props.taskId,
      source: 'artifact_area',
      compressed: isArchiveName(node.name),
    });
    if (isArchiveName(node.name)) {
      if (props.model.bridge.insideShell()) void props.model.bridge.invoke('plugin:opener|reveal_item_in_dir', { path: node.path }).catch(() => {});
      return;
    }
    props.onOpenFile(node.path);
  }

  const Nodes = (p: { nodes: TreeNode[]; depth: number }) => (
    <For each={p.nodes}>
      {(node) => (
        <>
          <button
            type="button"
            class="tree-row"
            classList={{ 'tree-folder': node.type === 'folder' }}
            style={{ 'padding-left': `${8 + p.depth * 14}px` }}
            title={node.path}
            data-path={node.path}
            onClick={() => (node.type === 'folder' ? props.onToggle(node.id) : openFile(node))}
          >
            <span class="tree-chevron">{node.type === 'folder' ? <ChevronIcon open={node.expanded} /> : null}</span>
            <span class="tree-icon">{node.type === 'folder' ? <FolderIcon /> : <FileIcon />}</span>
            <span class="tree-name">{node.name}</span>
          </button>
          <Show when={node.type === 'folder' && node.expanded}>
            <Nodes nodes={node.children ?? []} depth={p.depth + 1} />
          </Show>
        </>
      )}
    </For>
  );

  return (
    <div class="workspace-panel" ref={props.ref} role="dialog" aria-label={kWorkspaceHeading}>
      <div class="workspace-heading">{kWorkspaceHeading}</div>
      <div class="workspace-tree">
        <Show when={props.tree.length > 0} fallback={<div class="workspace-empty">{kWorkspaceEmpty}</div>}>
          <Nodes nodes={props.tree} depth={0} />
        </Show>
      </div>
    </div>
  );
}
