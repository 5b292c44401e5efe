import { describe, expect, it } from 'vitest';
import { needsStrongConfirmation, questionDeadline, questionRemaining, startCountdown, tick, type TickInputs } from '../../src/cards/countdown';
import { noticeEntries, pendingType, pruneDismissed, shownEntries } from '../../src/cards/pendingNotice';
import { chooseCustom, chooseOption, collectAnswers, emptyDraft, skipPattern, timeoutPattern } from '../../src/cards/questions';
import type { Question } from '../../src/model/message';
import { normalizePermission } from '../../src/model/permission';
import type { PendingRequest } from '../../src/stores/session/shared';

const exec = (risk?: unknown) =>
  normalizePermission({ id: 1, method: 'execCommandApproval', params: { conversationId: 'c', command: ['ls'], ...(risk === undefined ? {} : { risk }) } }, 0);

describe('needsStrongConfirmation', () => {
  it.each([
    ['a patch', normalizePermission({ id: 1, method: 'applyPatchApproval', params: {} }, 0), true],
    ['exec low', exec({ risk_level: 'low' }), false],
    ['exec medium', exec({ risk_level: 'medium' }), true],
    ['exec high', exec({ risk_level: 'high' }), true],
    ['exec without risk', exec(), false],
    ['exec "critical" (read as high)', exec({ risk_level: 'critical' }), true],
  ])('%s', (_name, request, expected) => expect(needsStrongConfirmation(request)).toBe(expected));
});

const on: TickInputs = { focused: true, active: true, visible: true };
const run = (remaining: number, inputs: TickInputs[]) => {
  let state = startCountdown(remaining);
  const outcomes = inputs.map((input) => {
    const [next, outcome] = tick(state, input);
    state = next;
    return outcome;
  });
  return { state, outcomes };
};

describe('the approval countdown', () => {
  it('twenty ticks without the focus keep 30 left, and report the pause once', () => {
    const { state, outcomes } = run(30, Array(20).fill({ ...on, focused: false }));
    expect(state.remaining).toBe(30);
    expect(outcomes.filter((o) => o.kind === 'paused' && o.report)).toHaveLength(1);
  });

  it.each([
    ['window_inactive', { ...on, focused: false }],
    ['card_inactive', { ...on, active: false }],
    ['card_not_visible', { ...on, visible: false }],
  ])('pauses for %s', (reason, inputs) => expect(run(5, [inputs]).outcomes[0]).toEqual({ kind: 'paused', reason, report: true }));

  it('a pause is reported again after counting resumes, and on each change of reason', () => {
    const { outcomes } = run(10, [{ ...on, visible: false }, { ...on, visible: false }, { ...on, active: false }, on, { ...on, active: false }]);
    expect(outcomes.map((o) => (o.kind === 'paused' ? o.report : o.kind))).toEqual([true, false, true, 'counted', true]);
  });

  it('confirms when it reaches 0', () => {
    const { outcomes, state } = run(2, [on, on]);
    expect(outcomes).toEqual([{ kind: 'counted', remaining: 1 }, { kind: 'confirm' }]);
    expect(state).toMatchObject({ remaining: 0, done: true });
  });

  it('a question shown 100 s after it arrived has 20 s left', () => {
    expect(questionRemaining(questionDeadline(1_000), 101_000)).toBe(20);
    expect(questionRemaining(questionDeadline(1_000), 100_500)).toBe(21);
    expect(questionRemaining(questionDeadline(1_000), 500_000)).toBe(0);
  });
});

const single: Question = { header: 'h', question: 'Which?', options: [{ label: 'A1', description: '' }, { label: 'B1', description: '' }], multi_select: false };
const multi: Question = { header: 'h', question: 'Many?', options: ['A', 'B', 'C'].map((label) => ({ label, description: '' })), multi_select: true };

describe('question answers', () => {
  it('single choice B, then free text, sends the free text', () => {
    let draft = chooseOption(single, emptyDraft(), 'B1');
    draft = { ...chooseCustom(single, draft), customText: ' mine ' };
    expect(collectAnswers([single], { [single.question]: draft })).toEqual({ 'Which?': 'mine' });
  });

  it('multiple choice C then A plus free text sends them in the order chosen', () => {
    let draft = chooseOption(multi, emptyDraft(), 'C');
    draft = chooseOption(multi, draft, 'A');
    draft = chooseOption(multi, draft, 'B');
    draft = chooseOption(multi, draft, 'B');
    draft = { ...chooseCustom(multi, draft), customText: 'more' };
    expect(collectAnswers([multi], { [multi.question]: draft })).toEqual({ 'Many?': 'C, A, more' });
  });

  it('every question is present, unanswered ones as empty texts', () => {
    expect(collectAnswers([single, multi], {})).toEqual({ 'Which?': '', 'Many?': '' });
  });

  it.each([
    [{ questionCount: 2, answeredCount: 1, viewedCount: 1, navigationCount: 0 }, 'partial_answer_then_skip', 'partial_answer_timeout'],
    [{ questionCount: 2, answeredCount: 2, viewedCount: 2, navigationCount: 1 }, 'answered_all_then_skip', 'answered_all_timeout'],
    [{ questionCount: 2, answeredCount: 0, viewedCount: 2, navigationCount: 0 }, 'browse_then_skip', 'browse_then_timeout'],
    [{ questionCount: 2, answeredCount: 0, viewedCount: 1, navigationCount: 1 }, 'browse_then_skip', 'browse_then_timeout'],
    [{ questionCount: 2, answeredCount: 0, viewedCount: 1, navigationCount: 0 }, 'immediate_skip', 'no_interaction_timeout'],
    [{ questionCount: 0, answeredCount: 0, viewedCount: 0, navigationCount: 0 }, 'immediate_skip', 'no_interaction_timeout'],
  ])('patterns %#', (interaction, skip, timeout) => {
    expect(skipPattern(interaction)).toBe(skip);
    expect(timeoutPattern(interaction)).toBe(timeout);
  });
});

const request = (id: string, sessionID: string, type: 'exec' | 'patch' | 'user_input', receivedAt: number) =>
  ({ id, sessionID, request_type: type, receivedAt }) as PendingRequest;

describe('the pending-request notice', () => {
  const requests = [request('3', 'a', 'exec', 10), request('4', 'a', 'user_input', 30), request('5', 'b', 'patch', 20), request('6', '', 'exec', 99)];

  it('groups by task, newest first, with sorted keys and types', () => {
    expect(noticeEntries(requests, new Map([['c', { requestId: 'r9', since: 25 }]]))).toEqual([
      { sessionId: 'a', latestAt: 30, requestKey: '3|4', requestTypes: 'exec,user_input' },
      { sessionId: 'c', latestAt: 25, requestKey: 'expert_offer:r9', requestTypes: 'expert_offer' },
      { sessionId: 'b', latestAt: 20, requestKey: '5', requestTypes: 'patch' },
    ]);
  });

  it('equal times order by the greater key first', () => {
    expect(noticeEntries([request('1', 'x', 'exec', 5), request('2', 'y', 'exec', 5)], new Map()).map((e) => e.sessionId)).toEqual(['y', 'x']);
  });

  it('marks hide an entry until its key changes; the current task is never shown', () => {
    const entries = noticeEntries(requests, new Map());
    const marks = new Map([['a', '3|4'], ['b', 'old']]);
    const pruned = pruneDismissed(marks, entries);
    expect([...pruned]).toEqual([['a', '3|4']]);
    expect(shownEntries(entries, null, pruned).map((e) => e.sessionId)).toEqual(['b']);
    expect(shownEntries(entries, 'b', new Map()).map((e) => e.sessionId)).toEqual(['a']);
    expect([...pruneDismissed(marks, entries, 'b')]).toEqual([]);
  });

  it.each([
    ['expert_offer', 'expert_offer'],
    ['exec,expert_offer', 'expert_offer_and_approval'],
    ['patch,user_input', 'questionnaire_and_approval'],
    ['user_input', 'questionnaire'],
    ['exec,patch', 'approval'],
  ])('pending type of %s', (types, expected) => expect(pendingType(types)).toBe(expected));
});
