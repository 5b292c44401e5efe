// The notice that other tasks wait for the user: one entry per task with waiting requests or an
// open expert offer, newest first, minus the entries the user already followed.
import type { PendingRequest } from '../stores/session/shared';

export interface NoticeEntry {
  sessionId: string;
  latestAt: number;
  requestKey: string;
  requestTypes: string;
}

export type PendingOffers = ReadonlyMap<string, { requestId?: string; since: number }>;

export function noticeEntries(requests: readonly PendingRequest[], offers: PendingOffers): NoticeEntry[] {
  const byTask = new Map<string, { latestAt: number; keys: string[]; types: Set<string> }>();
  const entry = (id: string) => {
    let found = byTask.get(id);
    if (!found) byTask.set(id, (found = { latestAt: 0, keys: [], types: new Set() }));
    return found;
  };
  for (const request of requests) {
    if (!request.sessionID) continue;
    const e = entry(request.sessionID);
    e.latestAt = Math.max(e.latestAt, request.receivedAt);
    e.keys.push(request.id);
    e.types.add(request.request_type);
  }
  for (const [id, offer] of offers) {
    const e = entry(id);
    e.latestAt = Math.max(e.latestAt, offer.since);
    e.keys.push(`expert_offer:${offer.requestId ?? ''}`);
    e.types.add('expert_offer');
  }
  const entries = [...byTask].map(([sessionId, e]) => ({
    sessionId,
    latestAt: e.latestAt,
    requestKey: [...e.keys].sort().join('|'),
    requestTypes: [...e.types].sort().join(','),
  }));
  return entries.sort((a, b) => b.latestAt - a.latestAt || (a.requestKey < b.requestKey ? 1 : a.requestKey > b.requestKey ? -1 : 0));
}

/** Drops marks of gone tasks and changed keys; a new current task keeps only its own mark. */
export function pruneDismissed(
  marks: ReadonlyMap<string, string>,
  entries: readonly NoticeEntry[],
  currentChangedTo?: string | null,
): Map<string, string> {
  const keys = new Map(entries.map((e) => [e.sessionId, e.requestKey]));
  const next = new Map<string, string>();
  for (const [id, key] of marks) {
    if (keys.get(id) !== key) continue;
    if (currentChangedTo !== undefined && id !== currentChangedTo) continue;
    next.set(id, key);
  }
  return next;
}

export const shownEntries = (entries: readonly NoticeEntry[], current: string | null, marks: ReadonlyMap<string, string>) =>
  entries.filter((e) => e.sessionId !== current && marks.get(e.sessionId) !== e.requestKey);

export function pendingType(requestTypes: string): string {
  const types = new Set(requestTypes.split(',').filter(Boolean));
  if (types.has('expert_offer')) return types.size > 1 ? 'expert_offer_and_approval' : 'expert_offer';
  if (types.has('user_input') && (types.has('exec') || types.has('patch'))) return 'questionnaire_and_approval';
  if (types.has('user_input')) return 'questionnaire';
  return 'approval';
}
