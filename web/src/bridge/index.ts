// The only road from the page to the back end.
//
// The desktop shell keeps its message handler in a script world of its own, out of reach of page
// script. At import this module asks that world for its message port ("dravnel-connect"); the
// world hands one port per document to the first caller, so no later script can speak for the
// page or inject events. Requests go over the port and come back as the command's JSON value (an
// ArrayBuffer for binary results) or the back end's failure text. Events arrive over the same
// port as ordered batches, in the order of the shell's single event queue.
//
// Under --automation (the end-to-end tests) the shell says so when it connects, and only then
// does the page expose `window.__DRAVNEL_BRIDGE__` with invoke, listen and emit.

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

/** Arguments nested deeper than this are refused before they are sent (the shell refuses them too). */
export const kArgsDepthLimit = 128;
export const kArgsTooDeepText = 'Command arguments are nested deeper than 128 levels';
export const kConnectEvent = 'dravnel-connect';
export const kPortEvent = 'dravnel-port';

/** True when `value` nests arrays and objects deeper than `limit`; walks without recursion. */
export function nestedDeeperThan(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (!item || typeof item !== 'object' || item instanceof ArrayBuffer) continue;
    if (depth + 1 > limit) return true;
    for (const member of Object.values(item)) stack.push([member, depth + 1]);
  }
  return false;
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
    if (nestedDeeperThan(args, kArgsDepthLimit)) throw kArgsTooDeepText;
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

/** What the shell's world says when the page connects. */
export interface ShellHello {
  automation: boolean;
}

/**
 * Asks the shell's script world for the bridge port. The world answers synchronously, during the
 * dispatch, with a "dravnel-port" event that carries the port; outside the shell (or once the
 * port of this document has been handed out) there is no answer.
 */
export function connectShell(doc: Document): MessagePort | undefined {
  let port: MessagePort | undefined;
  const take = (event: Event) => {
    port = (event as MessageEvent).ports?.[0] ?? port;
  };
  doc.addEventListener(kPortEvent, take);
  try {
    doc.dispatchEvent(new CustomEvent(kConnectEvent));
  } finally {
    doc.removeEventListener(kPortEvent, take);
  }
  return port;
}

interface PortAnswer {
  id?: unknown;
  ok?: unknown;
  value?: unknown;
  events?: unknown;
  hello?: ShellHello;
}

/** A message handler over the shell's port: numbered requests, answers matched by number; event
 * batches go to `onEvents`, the greeting to `onHello`. */
export function portHandler(port: MessagePort, onEvents: (batch: unknown) => void, onHello: (hello: ShellHello) => void): MessageHandler {
  let next = 1;
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (reason: Error) => void }>();
  port.onmessage = (event: MessageEvent) => {
    const message = (event.data ?? {}) as PortAnswer;
    if (message.events !== undefined) {
      onEvents(message.events);
    } else if (message.hello) {
      onHello(message.hello);
    } else if (typeof message.id === 'number') {
      const waiting = pending.get(message.id);
      if (!waiting) return;
      pending.delete(message.id);
      if (message.ok === true) waiting.resolve(message.value);
      else waiting.reject(new Error(String(message.value)));
    }
  };
  return {
    postMessage(message) {
      return new Promise((resolve, reject) => {
        const id = next++;
        pending.set(id, { resolve, reject });
        try {
          port.postMessage({ id, cmd: message.cmd, args: message.args });
        } catch (error) {
          pending.delete(id);
          reject(error instanceof Error ? error : new Error(String(error)));
        }
      });
    },
  };
}

/** What the page exposes on its window under --automation, for the end-to-end harness. */
interface PageBridgeObject {
  invoke(cmd: string, args?: object): Promise<unknown>;
  emit(batch: unknown): void;
  listen(event: string, cb: EventCallback): Unlisten;
}

declare global {
  interface Window {
    __DRAVNEL_BRIDGE__?: PageBridgeObject;
  }
}

const hostWindow: Window | undefined = typeof window === 'undefined' ? undefined : window;

function exposeForAutomation(win: Window, host: BridgeHost) {
  if (Object.prototype.hasOwnProperty.call(win, '__DRAVNEL_BRIDGE__')) return;
  Object.defineProperty(win, '__DRAVNEL_BRIDGE__', {
    value: Object.freeze({
      invoke: (cmd: string, args?: object) => host.invoke(cmd as CommandName, ...([args] as InvokeArgs<CommandName>)),
      emit: (batch: unknown) => host.emit(batch),
      listen: (event: string, cb: EventCallback) => host.listen(event, cb),
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
}

/** The page's bridge over the shell's port (none: outside the shell); under --automation it is
 * also exposed on `win` once the shell has said so. */
export function bindShell(win: Window | undefined, port: MessagePort | undefined): BridgeHost {
  if (!win || !port) return createBridge({});
  const host: BridgeHost = createBridge({
    webkit: {
      messageHandlers: {
        dravnel: portHandler(
          port,
          (batch) => host.emit(batch),
          (hello) => {
            if (hello.automation) exposeForAutomation(win, host);
          },
        ),
      },
    },
  });
  return host;
}

/** The page's bridge, bound to the shell's port. */
export const bridge: BridgeHost = bindShell(hostWindow, hostWindow?.document ? connectShell(hostWindow.document) : undefined);

export const invoke = <K extends CommandName>(cmd: K, ...args: InvokeArgs<K>): Promise<CommandResult<K>> =>
  bridge.invoke(cmd, ...args);
export const listen = <T = unknown>(event: string, cb: EventCallback<T>): Unlisten => bridge.listen<T>(event, cb);
export const isInsideShell = (): boolean => bridge.insideShell();
