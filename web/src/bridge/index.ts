// The only road from the page to the back end.
//
// Requests go through the WebKit script-message handler "dravnel", whose postMessage returns a
// promise that resolves with the command's JSON value (or an ArrayBuffer for binary results) and
// rejects with an Error carrying the back end's failure text. Events arrive as ordered batches
// through `window.__DRAVNEL_BRIDGE__.emit(batch)`, which the native side calls after draining its
// single event queue; delivery order is therefore arrival order.

import { kLogBridgeListenerFailed } from '../logTexts';
import type { CommandName, CommandResult, InvokeArgs } from './commands';

export type { CommandArgs, CommandMap, CommandName, CommandResult, InvokeArgs } from './commands';
export type { CompatibleApplication, DirectoryEntry, FileStat } from './commands';

export type Unlisten = () => void;
export type EventCallback<T = unknown> = (payload: T, event: string) => void;

export interface BridgeEventRecord {
  event: string;
  payload: unknown;
}

export interface Bridge {
  /** Resolves with the command's value; rejects with the failure as a plain string. */
  invoke<K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>>;
  /** Registers a listener; events that arrived before it exists are not replayed. */
  listen<T = unknown>(event: string, cb: EventCallback<T>): Unlisten;
  /** True when the page runs inside the desktop shell (the native handler exists). */
  insideShell(): boolean;
}

export interface BridgeHost extends Bridge {
  /** Entry point for the native side: one batch of events in arrival order. */
  emit(batch: unknown): void;
}

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

export interface BridgeWindow {
  webkit?: { messageHandlers?: { dravnel?: MessageHandler } };
}

export const kOutsideShellText = 'Dravnel back end is unavailable: the page is not running inside the desktop application';

/** Turns whatever a rejected call produced into the plain failure text. */
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

export function createBridge(win: BridgeWindow): BridgeHost {
  const listeners = new Map<string, Set<EventCallback>>();

  const handler = () => win.webkit?.messageHandlers?.dravnel;

  async function send(cmd: string, args: object | undefined): Promise<unknown> {
    const target = handler();
    if (!target) throw kOutsideShellText;
    try {
      return await target.postMessage({ cmd, args: (args ?? {}) as Record<string, unknown> });
    } catch (reason) {
      throw failureText(reason);
    }
  }

  // The command map types what goes in and comes out; the wire carries any JSON value.
  const invoke = <K extends CommandName>(cmd: K, ...[args]: InvokeArgs<K>) => send(cmd, args) as Promise<CommandResult<K>>;

  function listen<T>(event: string, cb: EventCallback<T>): Unlisten {
    const callback = cb as EventCallback;
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(callback);
    return () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(callback);
      if (current.size === 0) listeners.delete(event);
    };
  }

  function deliver(event: string, payload: unknown) {
    const set = listeners.get(event);
    if (!set) return;
    // A listener may unlisten itself or others while we deliver; skip those removed meanwhile.
    for (const cb of [...set]) {
      if (!set.has(cb)) continue;
      try {
        cb(payload, event);
      } catch (error) {
        // One faulty listener must not starve the others of the same event.
        console.error(kLogBridgeListenerFailed, event, error);
      }
    }
  }

  function emit(batch: unknown) {
    if (!Array.isArray(batch)) return;
    for (const record of batch) {
      if (!record || typeof record !== 'object') continue;
      const { event, payload } = record as Partial<BridgeEventRecord>;
      if (typeof event !== 'string') continue;
      deliver(event, payload);
    }
  }

  return { invoke, listen, emit, insideShell: () => handler() !== undefined };
}

/** What the page exposes on its window: the native side's entry for events, and `listen` for
 * scripts that are not modules of the bundle (the end-to-end harness). */
interface PageBridgeObject {
  emit(batch: unknown): void;
  listen(event: string, cb: EventCallback): Unlisten;
}

declare global {
  interface Window {
    __DRAVNEL_BRIDGE__?: PageBridgeObject;
  }
}

const hostWindow: (BridgeWindow & { __DRAVNEL_BRIDGE__?: PageBridgeObject }) | undefined =
  typeof window === 'undefined' ? undefined : (window as unknown as BridgeWindow);

/** The page's bridge, bound to the real window. */
export const bridge: BridgeHost = createBridge(hostWindow ?? {});

if (hostWindow && !Object.prototype.hasOwnProperty.call(hostWindow, '__DRAVNEL_BRIDGE__')) {
  // Defined at import time so that events emitted once the first listener exists are not lost.
  Object.defineProperty(hostWindow, '__DRAVNEL_BRIDGE__', {
    value: Object.freeze({
      emit: (batch: unknown) => bridge.emit(batch),
      listen: (event: string, cb: EventCallback) => bridge.listen(event, cb),
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
}

export const invoke = <K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>> =>
  bridge.invoke(cmd, ...args);
export const listen = <T = unknown>(event: string, cb: EventCallback<T>): Unlisten => bridge.listen<T>(event, cb);
export const isInsideShell = (): boolean => bridge.insideShell();
