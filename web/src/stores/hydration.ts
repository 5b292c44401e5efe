// Stores that keep back-end records for the agent link's lifetime: loaded when it connects,
// dropped when it goes.
import { createEffect, on, type Accessor } from 'solid-js';

export interface HydratedStore {
  hydrate(): Promise<void>;
  reset(): void;
}

/** From now on hydrates `store` whenever `client` is set and resets it whenever it is not. */
export function hydrateWhileConnected(client: Accessor<unknown>, store: HydratedStore): void {
  createEffect(
    on(client, (current) => {
      if (current) void store.hydrate();
      else store.reset();
    }),
  );
}
