// Starts the agent after sign-in and connects the interface to it; stops it on sign-out. Every
// operation joins one promise chain, and a newer restart or stop makes older steps end quietly.
import type { Bridge } from '../bridge';
import type { Client } from '../client/client';
import * as logs from '../logTexts';
import { kHealthDisconnected } from '../texts';
import { redactedErrorText } from './redact';

export interface AgentHostDeps {
  bridge: Bridge;
  preparation: { prepare(): Promise<unknown>; reset(): void };
  clearClientCaches: () => void;
  createClient: () => Client;
  setClient: (client: Client | null) => void;
  setError: (text: string | null) => void;
  setOperationBusy: (busy: boolean) => void;
  loadSessions: () => Promise<void>;
  /** Deselects the task, resets the workspace choice, clears messages, requests and statuses and the automatic previews. */
  resetView: () => void;
}

const failureText = (error: unknown) => redactedErrorText(error);

/** The back end's word that the agent ended by itself ({code, signal}). */
export const kAgentDisconnectedEvent = 'vestomar-disconnected';

export function createAgentHost(deps: AgentHostDeps) {
  const { bridge } = deps;
  let started = false;
  let generation = 0;
  let chain: Promise<void> = Promise.resolve();

  async function startAgent() {
    if (started) return;
    console.info(logs.kLogHostStarting);
    await bridge.invoke('vestomar_start');
    started = true;
    console.info(logs.kLogHostStarted);
  }

  async function connect() {
    deps.setError(null);
    deps.setOperationBusy(true);
    console.info(logs.kLogHostConnecting);
    try {
      deps.clearClientCaches();
      deps.setClient(deps.createClient());
      await deps.loadSessions();
      deps.resetView();
    } catch (error) {
      console.error(logs.kLogHostConnectFailed, error);
      deps.setClient(null);
      deps.setError(failureText(error));
    } finally {
      deps.setOperationBusy(false);
    }
  }

  async function bootstrap(g: number) {
    if (!bridge.insideShell()) return;
    console.info(logs.kLogHostBootstrapping);
    try {
      await deps.preparation.prepare();
      if (g !== generation) return;
      await startAgent();
      if (g !== generation) return;
      await connect();
    } catch (error) {
      if (g === generation) deps.setError(failureText(error));
      throw error;
    }
  }

  async function stopStep() {
    console.info(logs.kLogHostStopping);
    deps.setError(null);
    deps.setOperationBusy(true);
    try {
      if (bridge.insideShell()) {
        try {
          await bridge.invoke('vestomar_stop');
        } finally {
          // Whatever the stop answered, the next restart must start the agent again.
          started = false;
        }
      }
    } catch (error) {
      deps.setError(failureText(error));
    } finally {
      // A failed stop still ends this client: nothing may go on talking to it after sign-out.
      try {
        deps.clearClientCaches();
        deps.setClient(null);
        deps.resetView();
      } finally {
        deps.setOperationBusy(false);
      }
    }
  }

  function schedule(withBootstrap: boolean): Promise<void> {
    generation += 1;
    const g = generation;
    deps.preparation.reset();
    const run = chain.then(async () => {
      if (g === generation) await stopStep();
      if (withBootstrap && g === generation) await bootstrap(g);
    });
    chain = run.catch(() => {});
    return run;
  }

  // An agent that ends by itself leaves the link as a health check finds it, disconnected: its
  // client goes, the user reads the disconnected text, and the next restart starts a new agent.
  // The generation check keeps a restart or stop under way in charge. The host lives as long as
  // the page, and so does this listener.
  bridge.listen(kAgentDisconnectedEvent, (payload) => {
    if (!started) return;
    const g = generation;
    chain = chain.then(() => {
      if (g !== generation || !started) return;
      console.error(logs.kLogHostAgentExited, payload);
      started = false;
      deps.clearClientCaches();
      deps.setClient(null);
      deps.setError(kHealthDisconnected);
    }).catch(() => {});
  });

  return {
    restart: () => schedule(true),
    stop: () => schedule(false),
    get started() {
      return started;
    },
  };
}

export type AgentHost = ReturnType<typeof createAgentHost>;
