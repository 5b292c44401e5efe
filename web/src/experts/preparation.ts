// Start-up preparation of the shared expert Skills; it must succeed before the agent may start.
// Fetching the expert catalog from the service is added by the expert catalog module; until then
// the back end restores the catalog it installed earlier (an absent catalog is passed as null).
import { batch, createEffect, createSignal, on } from 'solid-js';
import type { Bridge } from '../bridge';
import { redactedErrorText } from '../shell/redact';

export type PreparationStatus = 'idle' | 'loading' | 'ready' | 'error';

export class PreparationAborted extends Error {
  constructor() {
    super('expert preparation was reset');
    this.name = 'AbortError';
  }
}

export interface ExpertPreparationDeps {
  bridge: Bridge;
  getAccessToken: () => string | null;
  /** Told each new error text (the start-up shows it as a toast). */
  onError?: (text: string) => void;
}

export function createExpertPreparation(deps: ExpertPreparationDeps) {
  const [status, setStatus] = createSignal<PreparationStatus>('idle');
  const [error, setError] = createSignal<string | null>(null);
  const [catalog, setCatalog] = createSignal<unknown[] | null>(null);
  let controller = new AbortController();

  async function prepare(): Promise<unknown[]> {
    const signal = controller.signal;
    batch(() => {
      setStatus('loading');
      setError(null);
    });
    try {
      const prepared = await deps.bridge.invoke('vestomar_prepare_expert_skills', { experts: null });
      if (signal.aborted) throw new PreparationAborted();
      const experts = Array.isArray(prepared) ? prepared : [];
      batch(() => {
        setCatalog(experts);
        setStatus('ready');
      });
      return experts;
    } catch (failure) {
      if (signal.aborted || failure instanceof PreparationAborted) throw new PreparationAborted();
      batch(() => {
        setError(redactedErrorText(failure));
        setStatus('error');
      });
      throw failure;
    }
  }

  const onError = deps.onError;
  if (onError) {
    createEffect(
      on(
        error,
        (text) => {
          if (text) onError(text);
        },
        { defer: true },
      ),
    );
  }

  return {
    status,
    error,
    catalog,
    prepare,
    reset() {
      controller.abort();
      controller = new AbortController();
      batch(() => {
        setStatus('idle');
        setError(null);
        setCatalog(null);
      });
    },
  };
}

export type ExpertPreparation = ReturnType<typeof createExpertPreparation>;
