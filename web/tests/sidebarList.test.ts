import { describe, expect, it } from 'vitest';
import type { SessionInfo } from '../src/client/sessionInfo';
import { normalizePermission } from '../src/model/permission';
import type { PendingRequest } from '../src/stores/session/sessionStore';
import { deriveSidebarSessions, type SidebarInput } from '../src/stores/session/sidebarList';
import * as t from '../src/texts';

const task = (id: string, updated: number, fields: Partial<SessionInfo> = {}): SessionInfo => ({
  id,
  directory: null,
  workspacePath: null,
  title: `title ${id}`,
  lastUserMessageAt: null,
  thread_id: id,
  time: { created: 1, updated },
  _rolloutPath: '',
  ...fields,
});
const request = (id: string, sessionId: string, receivedAt: number): PendingRequest => ({
  ...normalizePermission({ id, method: 'execCommandApproval', params: { conversationId: sessionId, command: ['ls'] } }, 0),
  receivedAt,
});
const input = (fields: Partial<SidebarInput>): SidebarInput => ({
  sessions: [],
  statusById: {},
  pending: [],
  hidden: new Set(),
  storedTitle: () => undefined,
  isPendingTitle: () => false,
  offers: new Map(),
  ...fields,
});

describe('the sidebar task list', () => {
  const sessions = [task('a', 10), task('b', 30), task('c', 20), task('d', 40), task('e', 5)];

  const cases = [
    { name: 'later updates first', fields: {}, order: ['d', 'b', 'c', 'a', 'e'] },
    { name: 'hidden tasks are left out', fields: { hidden: new Set(['d', 'b']) }, order: ['c', 'a', 'e'] },
    {
      name: 'waiting requests first, the latest receipt first, then the larger request id',
      fields: { pending: [request('1', 'a', 100), request('7', 'e', 200), request('9', 'c', 200), request('2', 'd', 50)] },
      order: ['c', 'e', 'a', 'd', 'b'],
    },
    { name: 'a request of a hidden task marks nothing', fields: { pending: [request('1', 'a', 100)], hidden: new Set(['a']) }, order: ['d', 'b', 'c', 'e'] },
    { name: 'a later expert offer counts as a waiting request', fields: { pending: [request('1', 'a', 100)], offers: new Map([['e', { since: 150 }]]) }, order: ['e', 'a', 'd', 'b', 'c'] },
  ];
  for (const c of cases) {
    it(c.name, () => expect(deriveSidebarSessions(input({ sessions, ...c.fields }), new Map()).map((r) => r.id)).toEqual(c.order));
  }

  it('titles a task by its stored title, a pending title, its own title, else Untitled', () => {
    const rows = deriveSidebarSessions(
      input({
        sessions: [task('a', 1), task('b', 1), task('c', 1), task('d', 1, { title: '' })],
        storedTitle: (id) => ({ a: '  Stored  ', b: '  ' })[id],
        isPendingTitle: (id) => id === 'b',
      }),
      new Map(),
    );
    expect(Object.fromEntries(rows.map((r) => [r.id, r.title]))).toEqual({ a: 'Stored', b: t.kNewTaskTitle, c: 'title c', d: t.kUntitledTitle });
  });

  it('keeps the object of a row that did not change', () => {
    const first = deriveSidebarSessions(input({ sessions }), new Map());
    const previous = new Map(first.map((r) => [r.id, r]));
    const second = deriveSidebarSessions(input({ sessions: sessions.map((s) => (s.id === 'a' ? { ...s, title: 'renamed' } : { ...s })) }), previous);
    const byId = (rows: typeof first, id: string) => rows.find((r) => r.id === id);
    expect(byId(second, 'b')).toBe(byId(first, 'b'));
    expect(byId(second, 'a')).not.toBe(byId(first, 'a'));
  });
});
