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

/** "file:line:column" of the code that called the console, when the stack tells. */
function callSite(): string | undefined {
  const lines = new Error().stack?.split('\n') ?? [];
  // [0] "Error", [1] this function, [2] the wrapper, [3] the caller.
  const frame = lines[3]?.trim();
  const location = frame?.match(/\(?([^()\s]+:\d+:\d+)\)?$/)?.[1];
  return location;
}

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
