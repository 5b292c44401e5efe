// Client operations answer with a record instead of throwing.
import { kUnknownError, timedOutWaitingFor } from '../texts';
import { jsonOrString } from '../model/json';

const placeholderRequest = Object.freeze({});

export type ClientResult<T> =
  | { data: T; error?: undefined; request: object; response: { status: 200 } }
  | { data?: undefined; error: Error; request: object; response: { status: 500 } };

export function ok<T>(data: T): ClientResult<T> {
  return { data, request: placeholderRequest, response: { status: 200 } };
}

export function failed<T = never>(reason: unknown): ClientResult<T> {
  const error = reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason));
  return { error, request: placeholderRequest, response: { status: 500 } };
}

/** The text of a failure: an error's message, else the value's string form. */
export function errorMessage(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

/**
 * `data` when present. Otherwise fails with the error object, or with a plain text (the error when
 * it is a text, else its JSON, else "Unknown error"); callers show a fallback for plain texts.
 */
export function unwrapResult<T>(result: { data?: T; error?: unknown }): T {
  if (result.data !== undefined) return result.data;
  const error = result.error;
  if (error instanceof Error) throw error;
  if (typeof error === 'string') throw error;
  const text = jsonOrString(error);
  throw text === '' || text === '{}' || text === 'undefined' ? kUnknownError : text;
}

/** Runs an operation and turns its failure into the error record. */
export async function settle<T>(work: () => Promise<T>): Promise<ClientResult<T>> {
  try {
    return ok(await work());
  } catch (reason) {
    return failed<T>(reason);
  }
}

/** The failure of a call that ran out of time. */
export class TimeoutError extends Error {
  constructor(readonly label: string) {
    super(timedOutWaitingFor(label));
    this.name = 'TimeoutError';
  }
}

/** Races the promise against a timer; the loser is forgotten and the timer cleared either way. */
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new TimeoutError(label)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}
