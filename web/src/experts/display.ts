// One expert task may gather several inputs (the first submission and what the user added while a
// recommendation waited); the conversation shows them as one user message.
import type { UserInputPart } from '../bridge/commands';
import type { MessageLayout } from '../model/layout';
import { continuationHeader, type ExpertDecisionKind } from './instructions';
import type { Expert } from '../bridge/commands';

export interface ExpertInput {
  parts: UserInputPart[];
  layout?: MessageLayout | null;
}

export interface ExpertDisplay {
  parts: UserInputPart[];
  layout?: MessageLayout | null;
}

/**
 * The inputs merged: parts in order; one input keeps its layout; several inputs that all have a
 * layout give one layout whose attachment nodes point past the parts of the inputs before them;
 * a missing layout among several leaves the display without one.
 */
export function mergeExpertDisplay(inputs: readonly ExpertInput[]): ExpertDisplay {
  const parts = inputs.flatMap((input) => input.parts);
  if (inputs.length === 1) return { parts, layout: inputs[0]!.layout ?? null };
  if (inputs.length === 0 || inputs.some((input) => !input.layout)) return { parts, layout: null };
  const nodes: MessageLayout['nodes'] = [];
  let offset = 0;
  for (const input of inputs) {
    for (const node of input.layout!.nodes) {
      nodes.push(node.type === 'attachment' ? { ...node, transportPartIndex: node.transportPartIndex + offset } : { ...node });
    }
    offset += input.parts.length;
  }
  const layout: MessageLayout = { version: 1, nodes };
  const ordinal = inputs[0]!.layout!.userTurnOrdinal;
  if (ordinal !== undefined) layout.userTurnOrdinal = ordinal;
  return { parts, layout };
}

/** The parts a continuation sends: the decision header, then every input's parts. */
export function continuationParts(decision: ExpertDecisionKind, expert: Expert | null, inputs: readonly ExpertInput[]): UserInputPart[] {
  return [{ type: 'text', text: continuationHeader(decision, expert) }, ...inputs.flatMap((input) => input.parts)];
}
