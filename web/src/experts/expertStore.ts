// The expert runtime as the prompt controller and the task deletion see it. Expert selection,
// recommendation offers and continuation are added by the expert task module; until then no task
// is an expert task, so every send goes the plain way.
import { createSignal } from 'solid-js';

export interface ExpertSubmission {
  sessionId: string;
  parts: unknown[];
  layout: unknown;
  isNewTask: boolean;
}

export function createExpertStore() {
  const [pendingOffers] = createSignal<ReadonlyMap<string, { since: number }>>(new Map());
  return {
    pendingOffers,
    /** True while a recommendation waits in the task, so a send becomes an appended input. */
    canAppend: (_sessionId: string) => false,
    /** Takes the send over when it is an expert task; answers whether it did. */
    submit: async (_submission: ExpertSubmission) => false,
    assertCanSubmit: (_sessionId: string) => {},
    isActive: (_sessionId: string) => false,
    /** Stops the task when the expert runtime owns it; answers whether it did. */
    cancel: async (_sessionId: string) => false,
  };
}

export type ExpertStore = ReturnType<typeof createExpertStore>;
