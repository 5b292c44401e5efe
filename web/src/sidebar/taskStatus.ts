// A task row's status and the "finished but not yet looked at" marks.
import type { RunStatus } from '../stores/session/shared';

export type TaskStatus = 'deleting' | 'permission' | 'running' | 'completed-unread' | 'idle';

export interface StatusTask {
  id: string;
  status: RunStatus | undefined;
  hasPendingPermission: boolean;
}

const isRunning = (status: RunStatus | undefined) => status === 'running' || status === 'retry';

/** The first that holds: being deleted, waiting for the user, running, finished unseen, idle. */
export function taskStatusOf(task: StatusTask, deleting: ReadonlySet<string>, marks: ReadonlySet<string>): TaskStatus {
  if (deleting.has(task.id)) return 'deleting';
  if (task.hasPendingPermission) return 'permission';
  if (isRunning(task.status)) return 'running';
  if (marks.has(task.id)) return 'completed-unread';
  return 'idle';
}

/** A round ended: the task gets a mark unless it is the one on screen. */
export function markRoundCompleted(marks: ReadonlySet<string>, sessionId: string, selectedId: string | null): ReadonlySet<string> {
  if (sessionId === selectedId || marks.has(sessionId)) return marks;
  return new Set([...marks, sessionId]);
}

/** Marks of tasks that are selected, running again, waiting for the user or gone are dropped. */
export function pruneMarks(marks: ReadonlySet<string>, tasks: readonly StatusTask[], selectedId: string | null): ReadonlySet<string> {
  if (marks.size === 0) return marks;
  const byId = new Map(tasks.map((task) => [task.id, task]));
  const kept = [...marks].filter((id) => {
    const task = byId.get(id);
    return task !== undefined && id !== selectedId && !isRunning(task.status) && !task.hasPendingPermission;
  });
  return kept.length === marks.size ? marks : new Set(kept);
}
