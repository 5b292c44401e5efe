import { createClientCaches, type ExpertHook } from '../../src/client/caches';
import { createClient } from '../../src/client/client';
import { createFakeBridge } from '../../src/bridge/fake';

export function clientWithFakeBridge(options: { now?: () => number; hook?: ExpertHook } = {}) {
  const fake = createFakeBridge();
  const caches = createClientCaches();
  const client = createClient({ bridge: fake.bridge, caches, now: options.now ?? (() => 1_000), expertHook: () => options.hook ?? null });
  return { fake, caches, client };
}
