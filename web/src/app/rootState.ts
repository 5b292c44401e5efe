// The root's own state, shared with the pages: the sidebar's expansion, the agent link's client,
// whether the link is being started or stopped, the one error line and the selected task.
import { createSignal } from 'solid-js';
import type { Client } from '../client/client';

export function createRootState() {
  const [sessionsExpanded, setSessionsExpanded] = createSignal(true);
  /** Non-null exactly while the interface is connected to a running agent. */
  const [client, setClient] = createSignal<Client | null>(null);
  const [operationBusy, setOperationBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  /** The task the session page shows; null is a new task. */
  const [selectedSessionId, setSelectedSessionId] = createSignal<string | null>(null);
  return {
    sessionsExpanded,
    setSessionsExpanded,
    client,
    setClient,
    operationBusy,
    setOperationBusy,
    error,
    setError,
    selectedSessionId,
    setSelectedSessionId,
  };
}

export type RootState = ReturnType<typeof createRootState>;
