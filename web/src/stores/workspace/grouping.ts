// The task sidebar's grouping of tasks by workspace.
import { kDefaultGroupName } from '../../texts';
import { displayName, groupIdOf, kDefaultGroupId, normalizePath } from './paths';
import type { SortMode } from './taskGroups';

export interface GroupableTask {
  id: string;
  workspacePath: string | null;
  createdAt: number;
  lastUserMessageAt: number;
}

export interface TaskGroup<T extends GroupableTask> {
  id: string;
  path: string | null;
  name: string;
  createdAt: number;
  lastUserMessageAt: number;
  pinnedAt: number | null;
  tasks: T[];
}

export interface GroupingPreferences {
  sortMode: SortMode;
  pinnedAtByGroupId: Record<string, number>;
  createdAtByGroupId: Record<string, number>;
  nameByGroupId: Record<string, string>;
}

const byId = (a: string, b: string) => a.localeCompare(b, undefined, { sensitivity: 'base' });

export function groupTasks<T extends GroupableTask>(tasks: T[], preferences: GroupingPreferences): TaskGroup<T>[] {
  const groups = new Map<string, TaskGroup<T>>();
  for (const task of tasks) {
    const id = groupIdOf(task.workspacePath);
    let group = groups.get(id);
    if (!group) {
      const path = id === kDefaultGroupId ? null : normalizePath(task.workspacePath ?? '');
      group = {
        id,
        path,
        name: id === kDefaultGroupId ? kDefaultGroupName : (preferences.nameByGroupId[id] ?? displayName(path ?? '')),
        createdAt: preferences.createdAtByGroupId[id] ?? task.createdAt,
        lastUserMessageAt: task.lastUserMessageAt,
        pinnedAt: preferences.pinnedAtByGroupId[id] ?? null,
        tasks: [],
      };
      groups.set(id, group);
    }
    group.tasks.push(task);
    if (preferences.createdAtByGroupId[id] === undefined) group.createdAt = Math.min(group.createdAt, task.createdAt);
    group.lastUserMessageAt = Math.max(group.lastUserMessageAt, task.lastUserMessageAt);
  }
  for (const group of groups.values()) {
    group.tasks.sort((a, b) => b.lastUserMessageAt - a.lastUserMessageAt || byId(a.id, b.id));
  }
  const sortKey = (group: TaskGroup<T>) => (preferences.sortMode === 'created' ? group.createdAt : group.lastUserMessageAt);
  return [...groups.values()].sort((a, b) => {
    if (a.pinnedAt !== null || b.pinnedAt !== null) {
      if (a.pinnedAt === null) return 1;
      if (b.pinnedAt === null) return -1;
      return a.pinnedAt - b.pinnedAt || byId(a.id, b.id);
    }
    return sortKey(b) - sortKey(a) || byId(a.id, b.id);
  });
}
