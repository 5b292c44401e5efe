// A scripted stand-in for the native side, used by tests. It drives the real bridge code
// (createBridge) through a fake message handler, so ordering and failure texts are the real ones.
import type { CommandName } from './commands';
import { createBridge, type BridgeHost } from './index';

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, call: RecordedCall) => unknown;

export interface FakeBridge {
  bridge: BridgeHost;
  calls: RecordedCall[];
  /**
   * Answers `cmd` with the handler's value (a promise, a value, or a thrown failure text). Values
   * are not checked against the command map, so a test can answer what a faulty back end would.
   */
  on(cmd: CommandName, handler: FakeHandler): FakeBridge;
  /** Answers `cmd` with a fixed value. */
  answer(cmd: CommandName, value: unknown): FakeBridge;
  /** Fails `cmd` with the text, as the back end does. */
  fail(cmd: CommandName, text: string): FakeBridge;
  emit(event: string, payload: unknown): void;
  emitBatch(batch: { event: string; payload: unknown }[]): void;
  callsOf(cmd: CommandName): Record<string, unknown>[];
  setInsideShell(inside: boolean): void;
}

export function createFakeBridge(): FakeBridge {
  const handlers = new Map<string, FakeHandler>();
  const calls: RecordedCall[] = [];
  let inside = true;

  const messageHandler = {
    async postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown> {
      const call = { cmd: message.cmd, args: message.args };
      calls.push(call);
      const handler = handlers.get(message.cmd);
      if (!handler) throw new Error(`Command ${message.cmd} not found`);
      try {
        return await handler(message.args, call);
      } catch (reason) {
        // WebKit rejects the page's promise with an Error holding the reply's text.
        throw reason instanceof Error ? reason : new Error(String(reason));
      }
    },
  };

  const fakeWindow = {
    get webkit() {
      return inside ? { messageHandlers: { dravnel: messageHandler } } : undefined;
    },
  };
  const bridge = createBridge(fakeWindow);

  const fake: FakeBridge = {
    bridge,
    calls,
    on(cmd, handler) {
      handlers.set(cmd, handler);
      return fake;
    },
    answer(cmd, value) {
      handlers.set(cmd, () => value);
      return fake;
    },
    fail(cmd, text) {
      handlers.set(cmd, () => {
        throw text;
      });
      return fake;
    },
    emit(event, payload) {
      bridge.emit([{ event, payload }]);
    },
    emitBatch(batch) {
      bridge.emit(batch);
    },
    callsOf(cmd) {
      return calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    },
    setInsideShell(value) {
      inside = value;
    },
  };
  return fake;
}
