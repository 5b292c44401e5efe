// The task sidebar's view of the task list: hidden tasks left out, waiting requests first.
import type { SessionInfo } from '../../client/sessionInfo';
import { kNewTaskTitle, kUntitledTitle } from '../../texts';
import type { PendingRequest, RunStatus } from './shared';

export interface SidebarSession {
  id: string;
  title: string;
  workspacePath: string | null;
  createdAt: number;
  lastUserMessageAt: number;
  time: { updated: number };
  status: RunStatus | undefined;
  hasPendingPermission: boolean;
  pendingPermissionEnteredAt: number | null;
  pendingPermissionRequestOrder: number | null;
}

export interface SidebarInput {
  sessions: SessionInfo[];
  statusById: Record<string, RunStatus>;
  pending: PendingRequest[];
  hidden: ReadonlySet<string>;
  storedTitle(id: string): string | undefined;
  isPendingTitle(id: string): boolean;
  /** Expert offers waiting for the user, by task. */
  offers: ReadonlyMap<string, { since: number }>;
}

interface Mark {
  enteredAt: number;
  requestOrder: number;
}

export function pendingMarks(input: Pick<SidebarInput, 'pending' | 'hidden' | 'offers'>): Map<string, Mark> {
  const marks = new Map<string, Mark>();
  for (const request of input.pending) {
    if (input.hidden.has(request.sessionID)) continue;
    const order = Number(request.id);
    const mark = { enteredAt: request.receivedAt, requestOrder: Number.isFinite(order) ? order : 0 };
    const kept = marks.get(request.sessionID);
    if (!kept || mark.enteredAt > kept.enteredAt || (mark.enteredAt === kept.enteredAt && mark.requestOrder > kept.requestOrder)) {
      marks.set(request.sessionID, mark);
    }
  }
  for (const [id, offer] of input.offers) {
    if (input.hidden.has(id)) continue;
    const kept = marks.get(id);
    if (!kept || offer.since > kept.enteredAt) marks.set(id, { enteredAt: offer.since, requestOrder: 0 });
  }
  return marks;
}

export function sidebarTitle(task: SessionInfo, input: Pick<SidebarInput, 'storedTitle' | 'isPendingTitle'>): string {
  const stored = input.storedTitle(task.id)?.trim();
  if (stored) return stored;
  if (input.isPendingTitle(task.id)) return kNewTaskTitle;
  return task.title || kUntitledTitle;
}

const sameRow = (a: SidebarSession, b: SidebarSession) =>
  a.id === b.id &&
  a.title === b.title &&
  a.workspacePath === b.workspacePath &&
  a.createdAt === b.createdAt &&
  a.lastUserMessageAt === b.lastUserMessageAt &&
  a.time.updated === b.time.updated &&
  a.status === b.status &&
  a.hasPendingPermission === b.hasPendingPermission &&
  a.pendingPermissionEnteredAt === b.pendingPermissionEnteredAt &&
  a.pendingPermissionRequestOrder === b.pendingPermissionRequestOrder;

/** Builds the list; rows equal to the previous computation keep their object. */
export function deriveSidebarSessions(input: SidebarInput, previous: ReadonlyMap<string, SidebarSession>): SidebarSession[] {
  const marks = pendingMarks(input);
  const rows = input.sessions
    .filter((task) => !input.hidden.has(task.id))
    .map((task): SidebarSession => {
      const mark = marks.get(task.id);
      const createdAt = task.time.created;
      const row: SidebarSession = {
        id: task.id,
        title: sidebarTitle(task, input),
        workspacePath: task.workspacePath,
        createdAt,
        lastUserMessageAt: task.lastUserMessageAt ?? createdAt,
        time: { updated: task.time.updated ?? createdAt },
        status: input.statusById[task.id],
        hasPendingPermission: mark !== undefined,
        pendingPermissionEnteredAt: mark?.enteredAt ?? null,
        pendingPermissionRequestOrder: mark?.requestOrder ?? null,
      };
      const before = previous.get(task.id);
      return before && sameRow(before, row) ? before : row;
    });
  return rows.sort((a, b) => {
    if (a.hasPendingPermission !== b.hasPendingPermission) return a.hasPendingPermission ? -1 : 1;
    if (a.hasPendingPermission) {
      const entered = (b.pendingPermissionEnteredAt ?? 0) - (a.pendingPermissionEnteredAt ?? 0);
      if (entered !== 0) return entered;
      const order = (b.pendingPermissionRequestOrder ?? 0) - (a.pendingPermissionRequestOrder ?? 0);
      if (order !== 0) return order;
    }
    return b.time.updated - a.time.updated;
  });
}
