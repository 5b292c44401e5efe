// Reading a conversation's recovery answer: a recommendation that was waiting for the user (or
// whose decision was stored but not yet continued) when the application stopped comes back as the
// task it was, with its offer, inputs, selected expert, policy and stored decision.
import type { Expert, RecommendationPolicy } from '../bridge/commands';
import { readExpertContext } from '../client/expertEvents';
import { isObject } from '../model/json';
import * as t from '../texts';
import type { RestoredTask, StoredDecision } from './controller';
import type { ExpertInput } from './display';
import { kAcceptOption, kDeclineOption, parseExpertCall, parseExpertQuestion } from './expertCall';
import { kDefaultPolicy } from './instructions';

/** A waiting task as the back end kept it, with the configuration it ran under. */
export interface RecoveredChoice extends RestoredTask {
  configurationId: string;
}

const kRestorable = new Set(['awaiting_choice', 'decision_pending']);
const kXmlCall = 'xml:';

function readDecision(value: unknown): StoredDecision | null {
  if (!isObject(value) || typeof value.accepted !== 'boolean') return null;
  return {
    requestedAccepted: value.requestedAccepted === true,
    accepted: value.accepted,
    decidedAt: typeof value.decidedAt === 'number' ? value.decidedAt : 0,
    appendedInputs: Array.isArray(value.appendedInputs) ? value.appendedInputs : null,
  };
}

function readPolicy(value: unknown): RecommendationPolicy {
  if (!isObject(value)) return kDefaultPolicy;
  return {
    rejectedExpertIds: Array.isArray(value.rejectedExpertIds) ? value.rejectedExpertIds.filter((id): id is string => typeof id === 'string') : [],
    consecutiveRejections: typeof value.consecutiveRejections === 'number' ? value.consecutiveRejections : 0,
    stopped: value.stopped === true,
  };
}

const isExpert = (value: unknown): value is Expert => isObject(value) && typeof value.id === 'string' && typeof value.name === 'string';

/**
 * The waiting choice of a recovery answer; null when there is none to restore (another status, or
 * a question that did not come as an answer text). A record that does not hold together throws
 * "专家选择恢复记录不完整".
 */
export function readRecoveredChoice(answer: unknown): RecoveredChoice | null {
  if (!isObject(answer) || typeof answer.status !== 'string' || !kRestorable.has(answer.status)) return null;
  const attempt = isObject(answer.attempt) ? answer.attempt : null;
  const choice = attempt && isObject(attempt.choice) ? attempt.choice : null;
  if (!choice || typeof choice.callId !== 'string' || !choice.callId.startsWith(kXmlCall)) return null;
  const incomplete = () => new Error(t.kExpertRecoveryIncomplete);
  const context = readExpertContext(attempt!.context);
  const offer = isObject(choice.offer) ? choice.offer : null;
  if (!context || !offer || !isExpert(offer.target) || typeof offer.originalQuestion !== 'string' || typeof offer.requestId !== 'string') throw incomplete();
  const target = offer.target;
  const selected = isExpert(offer.selected) ? offer.selected : null;
  const question =
    parseExpertCall(offer.originalQuestion, [target], selected) ??
    parseExpertQuestion([{ question: offer.originalQuestion, options: [{ label: kAcceptOption }, { label: kDeclineOption }] }]);
  const expiresAt = offer.expiresAt;
  const inputs = Array.isArray(offer.inputs) ? (offer.inputs.filter(isObject) as unknown as ExpertInput[]) : [];
  if (
    !question ||
    question.kind !== offer.kind ||
    (question.kind === 'switch') !== (selected !== null) ||
    question.expertId === selected?.id ||
    typeof expiresAt !== 'number' ||
    !Number.isSafeInteger(expiresAt) ||
    expiresAt <= 0 ||
    inputs.length === 0
  ) {
    throw incomplete();
  }
  return {
    configurationId: context.configurationId,
    logicalTurnId: context.logicalTurnId,
    requestId: offer.requestId,
    question,
    expiresAt,
    target,
    selected,
    inputs,
    policy: readPolicy(answer.policy),
    decision: readDecision(choice.decision),
  };
}
