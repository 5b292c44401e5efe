// What the user is composing and the state of a send. The composer, drafts and the send flow are
// added by the prompt module; the start-up needs the round-end callback and the generating state.
import { createSignal } from 'solid-js';

export function createPromptController() {
  const [busy] = createSignal(false);
  const [isGenerating, setIsGenerating] = createSignal(false);
  return {
    busy,
    isGenerating,
    /** A round of the task ended. */
    onSessionIdle: (_sessionId: string) => {
      setIsGenerating(false);
    },
  };
}

export type PromptController = ReturnType<typeof createPromptController>;
