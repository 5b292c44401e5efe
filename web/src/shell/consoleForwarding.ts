// Console output goes on to the back end's log file through the shell's log extension, with the
// same secret redaction as shown error texts. A failing send never logs, so it cannot re-enter.
import type { Bridge } from '../bridge';
import { redactValue } from './redact';

export const kConsoleLevels = { log: 1, debug: 2, info: 3, warn: 4, error: 5 } as const;
export type ConsoleMethod = keyof typeof kConsoleLevels;

function errorText(error: Error): string {
  return error.stack || `${error.name}: ${error.message}`;
}

/** One argument as the log line shows it. */
export function consoleArgumentText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return errorText(value);
  try {
    if (JSON.stringify(value) === undefined) return String(value);
    return JSON.stringify(redactValue(value)) ?? String(value);
  } catch {
    return String(value);
  }
}

export const consoleMessage = (args: unknown[]) => args.map(consoleArgumentText).join(' ');

/**
 * "file:line:column" of the frame `depth` below the top of a stack text, when the stack tells.
 * V8 writes a heading "Error" line and "at name (file:line:column)" frames; WebKit writes no
 * heading and "name@file:line:column" frames.
 */
export function stackLocation(stack: string | undefined, depth: number): string | undefined {
  const frames = (stack ?? '').split('\n').filter((line) => line.trim() !== '' && !/^\w*Error\b/.test(line.trim()));
  return frames[depth]?.trim().match(/([^()\s@]+:\d+:\d+)\)?$/)?.[1];
}

// Frames below the top: [0] this function, [1] the console wrapper, [2] the code that called it.
const callSite = () => stackLocation(new Error().stack, 2);

export function installConsoleForwarding(bridge: Bridge, target: Console = console): () => void {
  const originals = new Map<ConsoleMethod, (...args: unknown[]) => void>();
  let sending = false;
  for (const method of Object.keys(kConsoleLevels) as ConsoleMethod[]) {
    const original = target[method] as (...args: unknown[]) => void;
    originals.set(method, original);
    target[method] = (...args: unknown[]) => {
      original.apply(target, args);
      if (sending || !bridge.insideShell()) return;
      sending = true;
      try {
        const record = { level: kConsoleLevels[method], message: consoleMessage(args), location: callSite() };
        bridge.invoke('plugin:log|log', record).catch(() => {});
      } catch {
        // forwarding is best effort
      } finally {
        sending = false;
      }
    };
  }
  return () => {
    for (const [method, original] of originals) target[method] = original;
  };
}
