// The workspace tree: listed folder by folder through the back end, merged into the shown tree so
// that unchanged nodes keep their identity (and folders their open state).
//
// Linked folders are shown but never listed (a link to a parent would recurse without end), and a
// load stops at a depth and a node count, so a huge or looping workspace cannot flood the bridge.
import type { DirectoryEntry } from '../bridge';
import { createEditFollower } from '../model/message';
import { langOf } from './fileKinds';

export const kTreeMaxDepth = 16;
export const kTreeMaxNodes = 20_000;

export interface TreeNode {
  id: number;
  name: string;
  type: 'folder' | 'file';
  /** The workspace directory, "/" and the entry's relative path. */
  path: string;
  children?: TreeNode[];
  expanded?: boolean;
  lang?: string;
}

export type ListFolder = (relativePath: string) => Promise<DirectoryEntry[]>;

export interface TreeLoad {
  nodes: TreeNode[];
  /** The root listing's failure text, when it failed. */
  rootError: string | null;
}

/** The files of a loaded tree, at every depth. */
export function countFiles(nodes: readonly TreeNode[]): number {
  return nodes.reduce((sum, node) => sum + (node.type === 'file' ? 1 : countFiles(node.children ?? [])), 0);
}

export function joinWorkspacePath(directory: string, relative: string): string {
  return `${directory.replace(/\/+$/, '')}/${relative}`;
}

export async function loadTree(directory: string, list: ListFolder, isCancelled: () => boolean = () => false): Promise<TreeLoad> {
  let nextId = 0;
  let rootError: string | null = null;

  async function visit(relative: string, depth: number): Promise<TreeNode[]> {
    let entries: DirectoryEntry[];
    try {
      entries = await list(relative);
    } catch (error) {
      if (relative === '') rootError = String(error);
      return [];
    }
    const nodes: TreeNode[] = [];
    for (const entry of entries) {
      if (entry.ignored) continue;
      if (nextId >= kTreeMaxNodes || isCancelled()) break;
      nextId += 1;
      const path = joinWorkspacePath(directory, entry.path);
      if (entry.type === 'directory') {
        const node: TreeNode = { id: nextId, name: entry.name, type: 'folder', path, children: [], expanded: false };
        if (!entry.isSymlink && depth + 1 < kTreeMaxDepth) node.children = await visit(entry.path, depth + 1);
        nodes.push(node);
      } else {
        nodes.push({ id: nextId, name: entry.name, type: 'file', path, lang: langOf(entry.name) });
      }
    }
    return nodes;
  }

  const nodes = await visit('', 0);
  return { nodes, rootError };
}

/**
 * The loaded nodes merged into the shown ones: a node whose path and type are unchanged keeps
 * its id and open state, and is the very same object when nothing under it changed. Returns
 * `shown` itself when nothing changed at all.
 */
export function mergeTree(shown: TreeNode[], loaded: TreeNode[]): TreeNode[] {
  const byKey = new Map(shown.map((node) => [`${node.type}\u0000${node.path}`, node]));
  let changed = shown.length !== loaded.length;
  const merged = loaded.map((fresh, index) => {
    const old = byKey.get(`${fresh.type}\u0000${fresh.path}`);
    if (!old) {
      changed = true;
      return fresh;
    }
    let node: TreeNode;
    if (fresh.type === 'folder') {
      const children = mergeTree(old.children ?? [], fresh.children ?? []);
      node =
        children === old.children && old.name === fresh.name
          ? old
          : { ...fresh, id: old.id, expanded: old.expanded, children };
    } else {
      node = old.name === fresh.name && old.lang === fresh.lang ? old : { ...fresh, id: old.id };
    }
    if (node !== old || shown[index] !== old) changed = true;
    return node;
  });
  return changed ? merged : shown;
}

/** The tree with one folder's open state flipped (by id); other nodes keep their identity. */
export function toggleFolder(nodes: TreeNode[], id: number): TreeNode[] {
  let hit = false;
  const next = nodes.map((node) => {
    if (node.type !== 'folder') return node;
    if (node.id === id) {
      hit = true;
      return { ...node, expanded: !node.expanded };
    }
    const children = toggleFolder(node.children ?? [], id);
    if (children === node.children) return node;
    hit = true;
    return { ...node, children };
  });
  return hit ? next : nodes;
}

type DirectorySource = { info: { path?: { cwd: string } | null } };

const cwdOf = (message: DirectorySource) => message.info.path?.cwd?.trim() || '';

function newestWithCwd(messages: readonly DirectorySource[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (cwdOf(messages[i])) return i;
  return -1;
}

/** The workspace directory of a conversation: the newest message's `cwd`, else its listed directory. */
export function workspaceDirectoryOf(messages: readonly DirectorySource[], listedDirectory: string | null | undefined): string | null {
  const at = newestWithCwd(messages);
  return at >= 0 ? cwdOf(messages[at]) : listedDirectory?.trim() || null;
}

/**
 * `workspaceDirectoryOf` for a list that changes one message at a time: after such an edit only
 * the edited message is read, so a streamed increment does not walk the conversation.
 */
export function createWorkspaceDirectory(): (messages: readonly DirectorySource[], listedDirectory: string | null | undefined) => string | null {
  const editedSince = createEditFollower();
  let newest = -1;
  return (messages, listedDirectory) => {
    const edited = editedSince(messages);
    if (edited === undefined || (edited >= 0 && edited === newest && !cwdOf(messages[edited]))) {
      newest = newestWithCwd(messages);
    } else if (edited > newest && cwdOf(messages[edited])) {
      newest = edited;
    }
    return newest >= 0 ? cwdOf(messages[newest]) : listedDirectory?.trim() || null;
  };
}
