// Preferences of the task sidebar's workspace groups: sort mode, collapsed, pinned, creation
// times and names.
import { createEffect, createSignal, untrack, type Accessor } from 'solid-js';
import { isObject } from '../../model/json';
import { kWorkspaceTaskGroupsKey } from '../../shell/localKeys';
import { kDefaultGroupRenameRefused, kWorkspaceNameEmpty } from '../../texts';
import { groupIdOf, kDefaultGroupId } from './paths';
import { finiteOrUndefined, readJson, writeJson, writeJsonQuietly, type KeyValueStorage } from './storage';

export type SortMode = 'updated' | 'created';

export interface WorkspaceTaskGroupPreferences {
  sortMode: SortMode;
  collapsedGroupIds: string[];
  pinnedAtByGroupId: Record<string, number>;
  createdAtByGroupId: Record<string, number>;
  nameByGroupId: Record<string, string>;
}

const emptyPreferences = (): WorkspaceTaskGroupPreferences => ({
  sortMode: 'updated',
  collapsedGroupIds: [],
  pinnedAtByGroupId: {},
  createdAtByGroupId: {},
  nameByGroupId: {},
});

function finiteMap(value: unknown): Record<string, number> {
  const result: Record<string, number> = {};
  if (!isObject(value)) return result;
  for (const [key, raw] of Object.entries(value)) {
    const number = finiteOrUndefined(raw);
    if (number !== undefined) result[key] = number;
  }
  return result;
}

export function readTaskGroupPreferences(value: unknown): WorkspaceTaskGroupPreferences {
  if (!isObject(value)) return emptyPreferences();
  const names: Record<string, string> = {};
  if (isObject(value.nameByGroupId)) {
    for (const [id, raw] of Object.entries(value.nameByGroupId)) {
      if (id !== kDefaultGroupId && typeof raw === 'string' && raw.trim() !== '') names[id] = raw.trim();
    }
  }
  return {
    sortMode: value.sortMode === 'created' ? 'created' : 'updated',
    collapsedGroupIds: Array.isArray(value.collapsedGroupIds)
      ? [...new Set(value.collapsedGroupIds.filter((id): id is string => typeof id === 'string'))]
      : [],
    pinnedAtByGroupId: finiteMap(value.pinnedAtByGroupId),
    createdAtByGroupId: finiteMap(value.createdAtByGroupId),
    nameByGroupId: names,
  };
}

const without = <T>(record: Record<string, T>, id: string) => {
  const next = { ...record };
  delete next[id];
  return next;
};

/** What a group needs to know of a task. */
export interface GroupedTask {
  workspacePath: string | null;
  createdAt: number;
}

export function createTaskGroupPreferences(deps: { storage: KeyValueStorage; now?: () => number }) {
  const now = deps.now ?? Date.now;
  const [preferences, setPreferences] = createSignal(readTaskGroupPreferences(readJson(deps.storage, kWorkspaceTaskGroupsKey)));

  const update = (change: (p: WorkspaceTaskGroupPreferences) => WorkspaceTaskGroupPreferences) => {
    const next = change(preferences());
    setPreferences(next);
    writeJsonQuietly(deps.storage, kWorkspaceTaskGroupsKey, next);
  };

  const setCollapsed = (ids: string[], collapsed: boolean) =>
    update((p) => {
      const set = new Set(p.collapsedGroupIds);
      for (const id of ids) {
        if (collapsed) set.add(id);
        else set.delete(id);
      }
      return { ...p, collapsedGroupIds: [...set] };
    });

  /** A group was created no later than its earliest task. */
  function ensureGroupCreatedAt(tasks: GroupedTask[]) {
    const earliest = new Map<string, number>();
    for (const task of tasks) {
      const id = groupIdOf(task.workspacePath);
      const kept = earliest.get(id);
      if (kept === undefined || task.createdAt < kept) earliest.set(id, task.createdAt);
    }
    const stored = preferences().createdAtByGroupId;
    const changes = [...earliest].filter(([id, at]) => stored[id] === undefined || at < stored[id]);
    if (changes.length === 0) return;
    update((p) => ({ ...p, createdAtByGroupId: { ...p.createdAtByGroupId, ...Object.fromEntries(changes) } }));
  }

  return {
    sortMode: () => preferences().sortMode,
    collapsedGroupIds: () => preferences().collapsedGroupIds,
    pinnedAtByGroupId: () => preferences().pinnedAtByGroupId,
    createdAtByGroupId: () => preferences().createdAtByGroupId,
    nameByGroupId: () => preferences().nameByGroupId,
    setSortMode: (mode: SortMode) => update((p) => ({ ...p, sortMode: mode })),
    setGroupCollapsed: (id: string, collapsed: boolean) => setCollapsed([id], collapsed),
    setAllGroupsCollapsed: (ids: string[], collapsed: boolean) => setCollapsed(ids, collapsed),
    toggleGroupPinned: (id: string, at: number = now()) =>
      update((p) => ({
        ...p,
        pinnedAtByGroupId: id in p.pinnedAtByGroupId ? without(p.pinnedAtByGroupId, id) : { ...p.pinnedAtByGroupId, [id]: at },
      })),
    renameGroup(id: string, name: string) {
      if (id === kDefaultGroupId) throw new Error(kDefaultGroupRenameRefused);
      const trimmed = name.trim();
      if (trimmed === '') throw new Error(kWorkspaceNameEmpty);
      update((p) => ({ ...p, nameByGroupId: { ...p.nameByGroupId, [id]: trimmed } }));
    },
    /** Forgets a group entirely; a storage failure is passed on (a workspace deletion depends on it). */
    removeGroupPreferences(id: string) {
      const p = preferences();
      const next: WorkspaceTaskGroupPreferences = {
        sortMode: p.sortMode,
        collapsedGroupIds: p.collapsedGroupIds.filter((g) => g !== id),
        pinnedAtByGroupId: without(p.pinnedAtByGroupId, id),
        createdAtByGroupId: without(p.createdAtByGroupId, id),
        nameByGroupId: without(p.nameByGroupId, id),
      };
      writeJson(deps.storage, kWorkspaceTaskGroupsKey, next);
      setPreferences(next);
    },
    ensureGroupCreatedAt,
    /** Keeps the creation times up to date with the task list from now on. */
    followTasks(tasks: Accessor<GroupedTask[]>) {
      createEffect(() => {
        const list = tasks();
        untrack(() => ensureGroupCreatedAt(list));
      });
    },
    expandGroupsForWorkspacePaths(paths: (string | null)[]) {
      const ids = new Set(paths.map(groupIdOf));
      if (!preferences().collapsedGroupIds.some((id) => ids.has(id))) return;
      setCollapsed([...ids], false);
    },
  };
}

export type TaskGroupPreferences = ReturnType<typeof createTaskGroupPreferences>;
