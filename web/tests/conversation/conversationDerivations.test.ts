// The page's artifact list and workspace directory follow the conversation edit by edit; after
// every step they must equal what a full pass over the list gives.
import { createRoot, createSignal } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { conversationArtifacts, createConversationArtifacts } from '../../src/conversation/artifacts';
import { blankMessageInfo, type MessageEntry, type MessageInfo, type MessagePart } from '../../src/model/message';
import { createWorkspaceDirectory, workspaceDirectoryOf } from '../../src/preview/workspaceTree';
import { createDecisionRecords } from '../../src/stores/session/decisionRecords';
import { appendTextDelta, insertSummary, removePart, removeSummary, upsertInfo, upsertPart } from '../../src/stores/session/messageOps';

type Edit = (list: MessageEntry[]) => MessageEntry[];

const block = (path: string) => `\n\`\`\`dravnel-output-artifact\n${path}\n\`\`\`\n`;
const info = (id: string, role: 'user' | 'assistant', cwd = ''): MessageInfo => ({ ...blankMessageInfo(id, 's', role, 1), path: { cwd, root: '' } });
const text = (messageID: string, id: string, body: string) => ({ id, sessionID: 's', messageID, type: 'text', text: body }) as MessagePart;
const message = (i: MessageInfo, ...parts: MessagePart[]): MessageEntry => ({ info: i, parts });

const start: MessageEntry[] = [
  message(info('u1', 'user', '/w/one'), text('u1', 'u1t', 'first')),
  message(info('a1', 'assistant', '/w/one'), text('a1', 'a1t', `done${block('/w/one.md')}`)),
  message(info('u2', 'user'), text('u2', 'u2t', 'second')),
  message(info('a2', 'assistant'), text('a2', 'a2t', 'working')),
];

const delta = (messageID: string, partID: string, piece: string): Edit => (list) => appendTextDelta(list, text(messageID, partID, ''), piece, 2);
const streamed = (messageID: string, partID: string, body: string): Edit[] => body.split(/(?<=\n)/).map((piece) => delta(messageID, partID, piece));
const both = (first: Edit, second: Edit): Edit => (list) => second(first(list));
const record = (kind: 'approval' | 'user-input', request: string): Edit => (list) =>
  insertSummary(list, { id: `${kind}-summary-part-${request}`, sessionID: 's', type: `${kind}-summary` } as never, `${kind}-summary-${request}`, 2);
const recordIds = (list: MessageEntry[]) => new Set(list.flatMap((m) => m.parts.map((p) => p.id)).filter((id) => /^(approval|user-input)-summary-part-/.test(id)));

const cases: { name: string; edits: Edit[] }[] = [
  { name: 'an artifact block streamed into the answer', edits: streamed('a2', 'a2t', `\nhere${block('/w/two.md')}tail`) },
  { name: 'a new answer message and part', edits: [delta('a3', 'a3t', 'new'), ...streamed('a3', 'a3t', block('/w/three.md'))] },
  { name: 'a new user message ends the last turn', edits: [...streamed('a2', 'a2t', block('/w/two.md')), (l) => upsertInfo(l, info('u3', 'user')), delta('a4', 'a4t', 'x')] },
  { name: 'an older answer edited', edits: [(l) => upsertPart(l, text('a1', 'a1t', `redone${block('/w/other.md')}`), 2), delta('a2', 'a2t', '!')] },
  { name: 'an artifact part removed', edits: [(l) => removePart(l, 'a1', 'a1t'), delta('a2', 'a2t', '!')] },
  { name: 'two messages edited between looks', edits: [both(delta('a2', 'a2t', block('/w/two.md')), (l) => upsertPart(l, text('a1', 'a1t', 'gone'), 2))] },
  { name: 'a summary added to the last answer', edits: [(l) => insertSummary(l, { id: 'sum', sessionID: 's', type: 'text', text: block('/w/s.md') } as never, 'own', 2)] },
  { name: 'the newest cwd set and cleared', edits: [(l) => upsertInfo(l, info('a2', 'assistant', '/w/two')), delta('a2', 'a2t', '.'), (l) => upsertInfo(l, info('a2', 'assistant', ''))] },
  { name: 'an older cwd cleared', edits: [(l) => upsertInfo(l, info('a1', 'assistant', '')), delta('a2', 'a2t', '.')] },
  { name: 'decision records added, streamed past and taken back', edits: [record('approval', 'r1'), delta('a2', 'a2t', '.'), record('user-input', 'r2'), delta('a2', 'a2t', '.'), (l) => removeSummary(l, 'approval-summary-part-r1', 'approval-summary-r1')] },
  { name: 'a decision record in a message of its own', edits: [(l) => l.slice(0, 1), record('approval', 'r3'), delta('a5', 'a5t', 'x')] },
  { name: 'the list replaced by another task', edits: [delta('a2', 'a2t', '.'), () => [message(info('x1', 'user', '/x'))], delta('x2', 'x2t', block('/x/a.md'))] },
];

describe('artifacts, workspace directory and decision records followed edit by edit', () => {
  it.each(cases)('$name', ({ edits }) =>
    createRoot((dispose) => {
      const artifactsOf = createConversationArtifacts();
      const directoryOf = createWorkspaceDirectory();
      const [list, setList] = createSignal(start);
      const records = createDecisionRecords(list);
      const check = () => {
        expect(artifactsOf(list())).toEqual(conversationArtifacts(list()));
        expect(directoryOf(list(), '/listed')).toBe(workspaceDirectoryOf(list(), '/listed'));
        expect(records()).toEqual(recordIds(list()));
      };
      check();
      for (const edit of edits) {
        setList(edit);
        check();
      }
      dispose();
    }),
  );

  it('keeps the same list while an increment adds no artifact, and a new one when it completes a block', () => {
    const artifactsOf = createConversationArtifacts();
    let list = start;
    const first = artifactsOf(list);
    for (const piece of ['more ', 'words\n', '```dravnel-output-artifact\n', '/w/two.md\n']) {
      list = delta('a2', 'a2t', piece)(list);
      expect(artifactsOf(list)).toBe(first);
    }
    list = delta('a2', 'a2t', '```\n')(list);
    expect(artifactsOf(list).map((a) => [a.path, a.inLastTurn])).toEqual([['/w/one.md', false], ['/w/two.md', true]]);
  });
});
