import { fireEvent, getByRole, getByText } from '@testing-library/dom';
import { createSignal } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApprovalCardHost, createCardMemory, QuestionCardHost } from '../../src/cards/PermissionCardHost';
import { QuestionCard } from '../../src/cards/QuestionCard';
import type { Question } from '../../src/model/message';
import { normalizePermission, type PendingPermission } from '../../src/model/permission';
import * as t from '../../src/texts';
import { fakeServices, renderWith } from '../support/conversation';
import { flush } from '../support/deferred';

let cleanup: (() => void) | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup?.();
  cleanup = null;
  vi.useRealTimers();
});

const exec = (id: string, sessionId: string, risk?: string) =>
  normalizePermission({ id, method: 'execCommandApproval', params: { conversationId: sessionId, command: ['ls', '-la'], ...(risk ? { risk: { risk_level: risk } } : {}) } }, 0);

function approvalHost(first: PendingPermission, respond = vi.fn(async () => true)) {
  const [request, setRequest] = createSignal<PendingPermission | null>(first);
  const fake = fakeServices();
  const memory = createCardMemory();
  const rendered = renderWith(fake.services, () => (
    <ApprovalCardHost request={request} records={() => new Set()} busy={() => false} memory={memory} respond={respond} />
  ));
  cleanup = rendered.dispose;
  const confirmText = () => rendered.host.querySelector('.button-primary')?.textContent;
  return { ...fake, host: rendered.host, setRequest, respond, confirmText, memory };
}

const seconds = (n: number) => vi.advanceTimersByTime(n * 1000);

describe('the approval card host', () => {
  it('counts down after exposure, pauses without the focus, and confirms at 0', async () => {
    const { confirmText, setFocused, respond, reported } = approvalHost(exec('1', 'a', 'low'));
    expect(confirmText()).toBe(t.approvalConfirmCountdown(60));
    vi.advanceTimersByTime(300);
    seconds(30);
    expect(confirmText()).toBe(t.approvalConfirmCountdown(30));
    setFocused(false);
    seconds(20);
    expect(confirmText()).toBe(t.approvalConfirmCountdown(30));
    expect(reported('approval_countdown_paused')).toHaveLength(1);
    setFocused(true);
    seconds(30);
    await flush();
    expect(respond).toHaveBeenCalledWith('1', 'approved');
    expect(reported('approval_auto_confirmed')).toHaveLength(1);
  });

  it('switching tasks and back resumes from the remembered seconds; a strong card shows no number', () => {
    const { confirmText, setRequest } = approvalHost(exec('1', 'a'));
    vi.advanceTimersByTime(300);
    seconds(10);
    expect(confirmText()).toBe(t.approvalConfirmCountdown(50));
    setRequest(exec('2', 'b', 'medium'));
    expect(confirmText()).toBe(t.kApprovalConfirm);
    seconds(90);
    expect(confirmText()).toBe(t.kApprovalConfirm);
    setRequest(exec('1', 'a'));
    expect(confirmText()).toBe(t.approvalConfirmCountdown(50));
  });

  it('a failed answer brings the card back, pending, with its seconds kept', async () => {
    const respond = vi.fn(async () => false);
    const { host, confirmText } = approvalHost(exec('1', 'a'), respond);
    vi.advanceTimersByTime(300);
    seconds(5);
    fireEvent.click(getByRole(host, 'button', { name: t.approvalConfirmCountdown(55) }));
    await flush();
    expect(respond).toHaveBeenCalledWith('1', 'approved');
    expect(confirmText()).toBe(t.approvalConfirmCountdown(55));
    expect(host.querySelector('.approval-card')?.classList.contains('status-pending')).toBe(true);
  });

  it('skip answers "denied" and the card shows the command', async () => {
    const { host, respond } = approvalHost(exec('7', 'a', 'high'));
    expect(host.querySelector('.command-box')?.textContent).toBe('$ ls -la');
    fireEvent.click(getByRole(host, 'button', { name: t.kApprovalSkip }));
    await flush();
    expect(respond).toHaveBeenCalledWith('7', 'denied');
  });
});

const questions: Question[] = [
  { header: 'Setup', question: 'Which OS?', options: [{ label: 'Linux', description: 'the one' }, { label: 'Other', description: '' }], multi_select: false },
  { header: 'Setup', question: 'Which tools?', options: [{ label: 'git', description: '' }, { label: 'make', description: '' }], multi_select: true },
];

describe('the question card', () => {
  const mount = (props: Partial<Parameters<typeof QuestionCard>[0]> = {}) => {
    const onSubmit = vi.fn();
    const fake = fakeServices();
    const rendered = renderWith(fake.services, () => <QuestionCard questions={questions} onSubmit={onSubmit} {...props} />);
    cleanup = rendered.dispose;
    return { host: rendered.host, onSubmit, ...fake };
  };

  it('skip sends an empty object', () => {
    const { host, onSubmit } = mount();
    fireEvent.click(getByText(host, t.questionSkipAll(120)));
    expect(onSubmit).toHaveBeenCalledWith({});
  });

  it('the time limit sends every question, unanswered ones empty', () => {
    const { host, onSubmit, reported } = mount({ initialRemaining: 3 });
    fireEvent.click(getByText(host, 'A. Linux'));
    seconds(3);
    expect(onSubmit).toHaveBeenCalledWith({ 'Which OS?': 'Linux', 'Which tools?': '' });
    expect(reported('questionnaire_timed_out')[0].props?.timeout_pattern).toBe('partial_answer_timeout');
  });

  it('answers through both pages: option, continue, multiple choice with free text, submit', () => {
    const { host, onSubmit } = mount();
    fireEvent.click(getByText(host, 'B. Other'));
    fireEvent.click(getByText(host, t.kQuestionContinue));
    expect(host.querySelector('.question-position')?.textContent).toBe('2 / 2');
    fireEvent.click(getByText(host, 'B. make'));
    fireEvent.click(getByText(host, 'A. git'));
    fireEvent.click(getByText(host, `C. ${t.kQuestionCustom}`));
    fireEvent.input(host.querySelector('input.option-custom-input')!, { target: { value: 'cmake ' } });
    fireEvent.click(getByText(host, t.kQuestionSubmit));
    expect(onSubmit).toHaveBeenCalledWith({ 'Which OS?': 'Other', 'Which tools?': 'make, git, cmake' });
  });

  it('a question shown after its deadline answers at once; the read-only form shows answers', () => {
    const { onSubmit } = mount({ initialRemaining: 0 });
    expect(onSubmit).toHaveBeenCalledWith({ 'Which OS?': '', 'Which tools?': '' });
    cleanup?.();
    const readOnly = mount({ submittedAnswers: { 'Which OS?': 'Linux', 'Which tools?': '' }, busy: true });
    expect([...readOnly.host.querySelectorAll('.question-answer')].map((e) => e.textContent)).toEqual(['Linux', t.kQuestionNoPreference]);
  });

  it('the host starts a question 100 s after it arrived at 20 s', () => {
    vi.setSystemTime(101_000);
    const request = normalizePermission({ id: 5, method: 'requestUserInput', params: { conversationId: 'a', questions } }, 1_000);
    const fake = fakeServices();
    const rendered = renderWith(fake.services, () => (
      <QuestionCardHost
        request={() => request}
        records={() => new Set()}
        busy={() => false}
        memory={createCardMemory()}
        respond={async () => true}
        updateDraft={() => {}}
      />
    ));
    cleanup = rendered.dispose;
    expect(getByText(rendered.host, t.questionSkipAll(20))).toBeTruthy();
  });
});
