import { describe, expect, it } from 'vitest';
import { normalizePermission } from '../src/model/permission';
import * as t from '../src/texts';

describe('normalizePermission', () => {
  it('turns a command request into an exec record', () => {
    const record = normalizePermission(
      {
        id: 12,
        method: 'execCommandApproval',
        params: { conversationId: 'c1', callId: 'k', command: ['ls', '-la'], cwd: '/w', reason: 'look', risk: { description: 'd', risk_level: 'critical' }, parsedCmd: [{ a: 1 }, 'x'] },
      },
      500,
    );
    expect(record).toMatchObject({
      id: '12',
      sessionID: 'c1',
      time: 500,
      request_type: 'exec',
      command: ['ls', '-la'],
      permission: 'ls -la',
      risk: { description: 'd', risk_level: 'high' },
      parsedCmd: [{ a: 1 }],
      title: t.kCommandExecutionTitle,
    });
  });

  const cases = [
    {
      name: 'a command list with a number becomes empty and the permission names the method',
      request: { id: '1', method: 'execCommandApproval', params: { sessionId: 's', command: ['rm', 3] } },
      expected: { sessionID: 's', command: [], permission: 'execCommandApproval', risk: null, reason: null },
    },
    {
      name: 'a patch keeps only object changes',
      request: { id: '2', method: 'applyPatchApproval', params: { conversationId: 'c', fileChanges: { a: { add: 1 }, b: 'x' }, grantRoot: '/r' } },
      expected: { request_type: 'patch', fileChanges: { a: { add: 1 } }, grantRoot: '/r', permission: 'applyPatchApproval', title: t.kFileModificationTitle },
    },
    {
      name: 'questions without header and text, and options without label, are dropped',
      request: {
        id: '3',
        method: 'requestUserInput',
        params: {
          conversationId: 'c',
          callId: 'q',
          questions: [
            { header: '', question: '' },
            { header: 'H', question: '', options: [{ label: '', description: 'x' }, { label: 'A', description: 'a' }], multi_select: 'true' },
          ],
        },
      },
      expected: {
        request_type: 'user_input',
        title: t.kInputRequiredTitle,
        description: t.kProvideInputDescription,
        request: { conversationId: 'c', callId: 'q', questions: [{ header: 'H', question: '', options: [{ label: 'A', description: 'a' }], multi_select: false }] },
      },
    },
    {
      name: 'the first question text describes a question request',
      request: { id: '4', method: 'requestUserInput', params: { conversationId: 'c', questions: [{ question: 'Which?', multi_select: true }] } },
      expected: { description: 'Which?', request: { conversationId: 'c', callId: '', questions: [{ header: '', question: 'Which?', options: [], multi_select: true }] } },
    },
  ];
  for (const c of cases) it(c.name, () => expect(normalizePermission(c.request, 0)).toMatchObject(c.expected));
});
