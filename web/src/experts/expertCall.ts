// Reading an agent's expert recommendation. The agent recommends an expert by answering a turn
// with nothing but `<expert_call name="id"><reason>…</reason></expert_call>`; a restored offer may
// also come back in its question form (two options, "接受" then "拒绝").
import type { Expert } from '../bridge/commands';
import { kExpertIdPattern } from './catalog';

export type OfferKind = 'recommend' | 'switch';

export interface ParsedRecommendation {
  kind: OfferKind;
  expertId: string;
  /** The agent's whole answer. */
  originalQuestion: string;
  /** The reason, entities decoded; shown as text only. */
  text: string;
  accept: string;
  decline: string;
}

export const kAcceptOption = '接受';
export const kDeclineOption = '拒绝';
export const kMaxRecommendationLength = 4096;
export const kExpertCallStart = '<expert_call';

const kCallPattern = /^\s*<expert_call\s+name="([^"]*)"\s*>\s*<reason>([^<>]+)<\/reason>\s*<\/expert_call>\s*$/;
const kEntities: Record<string, string> = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'" };

/** Decodes the five XML entities; a bare "&" makes the reason invalid (null). */
function decodeReason(raw: string): string | null {
  let valid = true;
  const decoded = raw.replace(/&[a-z]*;?/g, (match) => {
    const entity = kEntities[match];
    if (entity === undefined) valid = false;
    return entity ?? match;
  });
  return valid ? decoded : null;
}

function recommendation(kind: OfferKind, expertId: string, original: string, reason: string): ParsedRecommendation {
  return { kind, expertId, originalQuestion: original, text: reason, accept: kAcceptOption, decline: kDeclineOption };
}

/**
 * Parses an answer against the task's catalog copy and its selected expert; null when it is not a
 * valid recommendation (wrong form, unknown or selected id, blank reason, bare "&", too long).
 */
export function parseExpertCall(answer: string, catalog: readonly Expert[], selected: Expert | null): ParsedRecommendation | null {
  if (answer.length > kMaxRecommendationLength) return null;
  const match = kCallPattern.exec(answer);
  if (!match) return null;
  const [, id, rawReason] = match as unknown as [string, string, string];
  if (!kExpertIdPattern.test(id) || id === selected?.id || !catalog.some((e) => e.id === id)) return null;
  const reason = decodeReason(rawReason);
  if (reason === null || reason.trim() === '') return null;
  return recommendation(selected ? 'switch' : 'recommend', id, answer, reason);
}

export const kQuestionMarkerOpen = '<__dravnel_expert_v1__>';
export const kQuestionMarkerClose = '</__dravnel_expert_v1__>';
const kQuestionPattern = /^<__dravnel_expert_v1__>(recommend|switch):([^<>]*)<\/__dravnel_expert_v1__>([^<>]*)$/;

export interface ExpertQuestion {
  question: string;
  multiSelect?: boolean;
  options: { label: string }[];
}

/** The question form of a recommendation, as a restored offer carries it. */
export function parseExpertQuestion(questions: readonly ExpertQuestion[]): ParsedRecommendation | null {
  if (questions.length !== 1) return null;
  const [q] = questions as [ExpertQuestion];
  if (q.multiSelect || q.question.length > kMaxRecommendationLength) return null;
  if (q.options.length !== 2 || q.options[0]!.label !== kAcceptOption || q.options[1]!.label !== kDeclineOption) return null;
  const match = kQuestionPattern.exec(q.question);
  if (!match) return null;
  const [, kind, id, reason] = match as unknown as [string, OfferKind, string, string];
  if (!kExpertIdPattern.test(id)) return null;
  return recommendation(kind, id, q.question, reason);
}
