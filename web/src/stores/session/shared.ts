// What the parts of the session store share: the client they act for, the clock, the error line
// and whether the store has ended.
import type { Accessor } from 'solid-js';
import type { Client } from '../../client/client';
import type { PendingPermission } from '../../model/permission';

export type RunStatus = 'idle' | 'running' | 'retry';
export type PendingRequest = PendingPermission & { receivedAt: number };
export type Notify = (title: string, body: string, sessionId: string) => void;

export interface SessionShared {
  client: Accessor<Client | null>;
  now: () => number;
  setError: (text: string | null) => void;
  /** Shows the failure's own message, else the fallback; nothing when both are empty. */
  reportError(error: unknown, fallback: string): void;
  /** True once the store has ended: answers that arrive later are dropped. */
  disposed(): boolean;
}

export function createSessionShared(deps: {
  client: Accessor<Client | null>;
  now: () => number;
  setError: (text: string | null) => void;
}): SessionShared & { dispose(): void } {
  let disposed = false;
  return {
    ...deps,
    reportError(error, fallback) {
      const text = error instanceof Error ? error.message : fallback;
      if (text) deps.setError(text);
    },
    disposed: () => disposed,
    dispose() {
      disposed = true;
    },
  };
}
