// Start-up preparation of the experts: the catalog is fetched from the service, checked and handed
// to the back end, which installs the experts' Skills for the agent. It must succeed before the
// agent may start. When the fetch fails the back end is asked with no catalog and falls back to
// the one it installed earlier, so an offline start still works once a catalog was installed.
import { batch, createEffect, createSignal, on } from 'solid-js';
import type { Bridge } from '../bridge';
import type { Expert } from '../bridge/commands';
import { ApiError } from '../client/serviceClient';
import * as logs from '../logTexts';
import * as t from '../texts';
import { validateCatalog, type ExpertCatalog } from './catalog';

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
  /** GET /experts with the signed-in user's token; answers the service's JSON. */
  fetchCatalog: (token: string, signal: AbortSignal) => Promise<unknown>;
  /** Told each new error text (the start-up shows it as a toast). */
  onError?: (text: string) => void;
}

/** The text shown for a failed preparation: a service's own refusal, else the network text. */
export function preparationErrorText(failure: unknown): string {
  return failure instanceof ApiError && failure.status < 500 ? failure.message : t.kPreparationFailed;
}

export function createExpertPreparation(deps: ExpertPreparationDeps) {
  const [status, setStatus] = createSignal<PreparationStatus>('idle');
  const [error, setError] = createSignal<string | null>(null);
  const [catalog, setCatalog] = createSignal<ExpertCatalog | null>(null);
  let controller = new AbortController();

  function fail(failure: unknown): never {
    console.error(logs.kLogExpertPreparationFailed, failure);
    batch(() => {
      setCatalog(null);
      setError(preparationErrorText(failure));
      setStatus('error');
    });
    throw failure;
  }

  async function prepare(): Promise<ExpertCatalog> {
    controller.abort();
    controller = new AbortController();
    const signal = controller.signal;
    batch(() => {
      setCatalog(null);
      setError(null);
      setStatus('loading');
    });
    const token = deps.getAccessToken();
    if (!token) fail(new Error(logs.kLogExpertPreparationNoToken));

    let experts: Expert[] | null = null;
    let fetchFailure: unknown = null;
    try {
      experts = validateCatalog(await deps.fetchCatalog(token, signal)).experts;
    } catch (failure) {
      if (signal.aborted) throw new PreparationAborted();
      console.warn(logs.kLogExpertCatalogFetchFailed, failure);
      fetchFailure = failure;
    }
    if (signal.aborted) throw new PreparationAborted();

    let prepared: Expert[];
    try {
      prepared = await deps.bridge.invoke('vestomar_prepare_expert_skills', { experts });
    } catch (failure) {
      if (signal.aborted) throw new PreparationAborted();
      fail(fetchFailure ?? failure);
    }
    if (signal.aborted) throw new PreparationAborted();
    const result: ExpertCatalog = { schema_version: 1, experts: Array.isArray(prepared) ? prepared : [] };
    batch(() => {
      setCatalog(result);
      setStatus('ready');
    });
    return result;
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
