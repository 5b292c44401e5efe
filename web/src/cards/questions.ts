// The answers of a question card: what each question's choice and free text send, and how a skip
// or time-out is described.
import type { Question } from '../model/message';

export interface QuestionDraft {
  /** Single choice: the chosen label. Multiple choice: the chosen labels joined with ", ". */
  answer: string;
  custom: boolean;
  customText: string;
}

export const emptyDraft = (): QuestionDraft => ({ answer: '', custom: false, customText: '' });

/** The text one question sends. */
export function answerText(question: Question, draft: QuestionDraft | undefined): string {
  if (!draft) return '';
  const free = draft.customText.trim();
  if (question.multi_select) {
    const chosen = draft.answer
      .split(', ')
      .map((label) => label.trim())
      .filter(Boolean);
    if (draft.custom && free) chosen.push(free);
    return chosen.join(', ');
  }
  return draft.custom ? free : draft.answer;
}

/** One entry per question, keyed by the question's text. */
export function collectAnswers(questions: readonly Question[], drafts: Readonly<Record<string, QuestionDraft>>): Record<string, string> {
  const answers: Record<string, string> = {};
  for (const question of questions) answers[question.question] = answerText(question, drafts[question.question]);
  return answers;
}

/** Clicking an option: single choice replaces the answer (and leaves the free text); multiple toggles it. */
export function chooseOption(question: Question, draft: QuestionDraft, label: string): QuestionDraft {
  if (!question.multi_select) return { ...draft, answer: label, custom: false };
  const chosen = draft.answer.split(', ').filter(Boolean);
  const next = chosen.includes(label) ? chosen.filter((l) => l !== label) : [...chosen, label];
  return { ...draft, answer: next.join(', ') };
}

/** Clicking the free-text option: single choice selects it and clears the option; multiple toggles it. */
export function chooseCustom(question: Question, draft: QuestionDraft): QuestionDraft {
  if (!question.multi_select) return { ...draft, custom: true, answer: '' };
  return { ...draft, custom: !draft.custom };
}

export const isChosen = (question: Question, draft: QuestionDraft, label: string) =>
  question.multi_select ? draft.answer.split(', ').includes(label) : !draft.custom && draft.answer === label;

export interface Interaction {
  questionCount: number;
  answeredCount: number;
  viewedCount: number;
  navigationCount: number;
}

type Pattern = 'partial' | 'all' | 'browse' | 'none';

function pattern(i: Interaction): Pattern {
  if (i.answeredCount > 0 && i.answeredCount < i.questionCount) return 'partial';
  if (i.questionCount > 0 && i.answeredCount >= i.questionCount) return 'all';
  if (i.viewedCount > 1 || i.navigationCount > 0) return 'browse';
  return 'none';
}

export function skipPattern(i: Interaction): string {
  return { partial: 'partial_answer_then_skip', all: 'answered_all_then_skip', browse: 'browse_then_skip', none: 'immediate_skip' }[pattern(i)];
}

export function timeoutPattern(i: Interaction): string {
  return { partial: 'partial_answer_timeout', all: 'answered_all_timeout', browse: 'browse_then_timeout', none: 'no_interaction_timeout' }[pattern(i)];
}
