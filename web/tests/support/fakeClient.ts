// A hand-driven client for store tests: every operation answers what the test scripts.
import { vi } from 'vitest';
import type { Client } from '../../src/client/client';
import { createEventQueue, type EventQueue } from '../../src/client/eventQueue';
import { ok } from '../../src/client/result';
import type { InterfaceEvent } from '../../src/translate/events';

export interface FakeClient extends Client {
  events: EventQueue<InterfaceEvent>;
}

export function fakeClient(overrides: Partial<{ [K in keyof Client]: Partial<Client[K]> }> = {}): FakeClient {
  const events = createEventQueue<InterfaceEvent>();
  const client: FakeClient = {
    events,
    ensureActive: vi.fn(async () => undefined),
    knownDirectory: vi.fn(() => undefined),
    global: { health: vi.fn(async () => ok({ healthy: true, version: 'v' })), ...overrides.global },
    session: {
      list: vi.fn(async () => ok([])),
      create: vi.fn(),
      delete: vi.fn(async () => ok({ ok: true })),
      messages: vi.fn(async () => ok([])),
      todo: vi.fn(async () => ok([])),
      promptAsync: vi.fn(),
      abort: vi.fn(),
      listReferences: vi.fn(),
      linkReference: vi.fn(),
      unlinkReference: vi.fn(),
      ...overrides.session,
    } as Client['session'],
    permission: {
      list: vi.fn(async () => ok([])),
      reply: vi.fn(async () => ok({ ok: true as const })),
      replyUserInput: vi.fn(async () => ok({ ok: true as const })),
      ...overrides.permission,
    } as Client['permission'],
    event: {
      subscribe: vi.fn(async (_u: unknown, { signal }: { signal: AbortSignal }) => {
        signal.addEventListener('abort', () => events.close());
        return ok({ stream: events as AsyncIterable<InterfaceEvent> });
      }),
    },
    file: { list: vi.fn(), read: vi.fn() },
    ...(overrides.ensureActive ? { ensureActive: overrides.ensureActive as Client['ensureActive'] } : {}),
    ...(overrides.knownDirectory ? { knownDirectory: overrides.knownDirectory as Client['knownDirectory'] } : {}),
  };
  return client;
}
