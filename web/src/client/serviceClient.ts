// The one road to the maker's service: base address, headers, JSON bodies, error bodies turned into
// `ApiError`, time limits, and the refresh rule (a 401 asks the registered refresher for a new
// access token once, shared by every request that meets it, and the request is sent once more; a
// request that was sent with a token a finished refresh already replaced is sent again with its
// successor instead of refreshing a second time).
import { normalizeBaseUrl } from './serviceSettings';
import { abortError, untilAborted, type HttpTransport } from './httpTransport';

export class ApiError extends Error {
  readonly status: number;
  readonly code?: string;
  readonly field?: string;
  readonly requestId?: string;
  constructor(message: string, status: number, extra: { code?: string; field?: string; requestId?: string } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    if (extra.code !== undefined) this.code = extra.code;
    if (extra.field !== undefined) this.field = extra.field;
    if (extra.requestId !== undefined) this.requestId = extra.requestId;
  }
}

/** A request that outlived its time limit; screens treat it like any network failure. */
export class ServiceTimeoutError extends Error {
  constructor(path: string, ms: number) {
    super(`service request ${path} timed out after ${ms} ms`);
    this.name = 'TimeoutError';
  }
}

export type RefreshOutcome =
  | { status: 'success'; token: string }
  | { status: 'expired' }
  | { status: 'stale' }
  | { status: 'unavailable' };
export type TokenRefresher = () => Promise<RefreshOutcome>;
export type LogoutHandler = () => unknown;

export interface RequestOptions {
  signal?: AbortSignal;
  /** Turns the refresh rule off for this request. */
  skipAutoLogout?: boolean;
  /** The request's own overall limit, instead of the client's. */
  timeoutMs?: number;
}

/**
 * Without a limit a silent service (dropped packets, a captive portal that never answers) would
 * keep the start screen or "登录中..." up for as long as the operating system waits.
 */
export const kServiceRequestTimeoutMs = 30_000;

export const kLogLogoutHandlerFailed = '[api] logout handler failed:';

/** How many replaced tokens are remembered with their successors. */
const kReplacedTokensKept = 8;

export interface ServiceClientDeps {
  transport: HttpTransport;
  baseUrl: string;
  timeoutMs?: number;
}

type Body = { json: unknown } | { form: () => FormData } | null;

interface Outgoing {
  method: string;
  path: string;
  token?: string | null;
  body: Body;
  options: RequestOptions;
}

const text = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

/** Turns a failed response into an `ApiError` (the body may be JSON in three forms, or anything else). */
export function apiErrorFrom(status: number, bodyText: string): ApiError {
  let message = `HTTP ${status}`;
  let code: string | undefined;
  let field: string | undefined;
  let requestId: string | undefined;
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    body = undefined;
  }
  if (body && typeof body === 'object') {
    const record = body as Record<string, unknown>;
    const error = record.error;
    if (typeof error === 'string') {
      message = error;
    } else if (error && typeof error === 'object') {
      const inner = error as Record<string, unknown>;
      if (typeof inner.message === 'string' && inner.message !== '') message = inner.message;
      code = text(inner.code);
      field = text(inner.field);
      requestId = text(inner.request_id);
    } else if (typeof record.message === 'string') {
      message = record.message;
    }
    code ??= text(record.code);
    field ??= text(record.field);
    requestId ??= text(record.request_id);
  }
  return new ApiError(message, status, { code, field, requestId });
}

/** One signal that fires on the caller's abort or at the time limit, telling the two apart. */
function limitedSignal(outer: AbortSignal | undefined, ms: number) {
  const controller = new AbortController();
  let timedOut = false;
  const onAbort = () => controller.abort();
  outer?.addEventListener('abort', onAbort, { once: true });
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, ms);
  return {
    signal: controller.signal,
    timedOut: () => timedOut,
    done: () => {
      clearTimeout(timer);
      outer?.removeEventListener('abort', onAbort);
    },
  };
}

export function createServiceClient(deps: ServiceClientDeps) {
  const base = normalizeBaseUrl(deps.baseUrl);
  const defaultLimit = deps.timeoutMs ?? kServiceRequestTimeoutMs;
  let refresher: TokenRefresher | null = null;
  let logoutHandler: LogoutHandler | null = null;
  /** Tokens a successful refresh replaced, with the token that replaced each (oldest first). */
  const replaced = new Map<string, string>();

  function remember(old: string, successor: string) {
    if (old === successor) return;
    replaced.delete(old);
    replaced.set(old, successor);
    while (replaced.size > kReplacedTokensKept) replaced.delete(replaced.keys().next().value!);
  }

  /** The newest token that followed `token` through finished refreshes, if any did. */
  function successorOf(token: string | null | undefined): string | undefined {
    let current = token ?? undefined;
    const seen = new Set<string>();
    while (current !== undefined && replaced.has(current) && !seen.has(current)) {
      seen.add(current);
      current = replaced.get(current);
    }
    return current === (token ?? undefined) ? undefined : current;
  }

  async function sendOnce(out: Outgoing, token: string | null | undefined): Promise<unknown> {
    const { signal: outer, timeoutMs = defaultLimit } = out.options;
    if (outer?.aborted) throw abortError();
    const headers: Record<string, string> = {};
    let body: BodyInit | undefined;
    if (out.body && 'json' in out.body) {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(out.body.json);
    } else if (out.body && 'form' in out.body) {
      body = out.body.form();
    }
    if (token) headers.Authorization = `Bearer ${token}`;
    const limit = limitedSignal(outer, timeoutMs);
    try {
      // Raced against the signal as well, so a transport that misses the abort cannot hold the caller.
      const response = await untilAborted(
        deps.transport(base + out.path, { method: out.method, headers, body, signal: limit.signal }),
        limit.signal,
      );
      const bodyText = await untilAborted(response.text(), limit.signal);
      if (response.ok) {
        if (response.status === 204) return undefined;
        return JSON.parse(bodyText);
      }
      throw apiErrorFrom(response.status, bodyText);
    } catch (failure) {
      if (limit.timedOut() && !(failure instanceof ApiError)) throw new ServiceTimeoutError(out.path, timeoutMs);
      if (outer?.aborted) throw abortError();
      throw failure;
    } finally {
      limit.done();
    }
  }

  async function request(out: Outgoing): Promise<unknown> {
    try {
      return await sendOnce(out, out.token);
    } catch (first) {
      if (!(first instanceof ApiError) || first.status !== 401 || out.options.skipAutoLogout || !refresher) throw first;
      const retry = (token: string) => sendOnce({ ...out, options: { ...out.options, skipAutoLogout: true } }, token);
      // Sent beside a request whose refresh has finished meanwhile: that refresh covers this one too.
      const successor = successorOf(out.token);
      if (successor !== undefined) return retry(successor);
      const outcome = await refresher();
      if (outcome.status === 'success') {
        if (out.token) remember(out.token, outcome.token);
        return retry(outcome.token);
      }
      if (outcome.status === 'expired' && logoutHandler) {
        try {
          await logoutHandler();
        } catch (failure) {
          console.warn(kLogLogoutHandlerFailed, failure);
        }
      }
      throw first;
    }
  }

  return {
    baseUrl: base,
    apiPostJson: <T = unknown>(path: string, json: unknown, token?: string | null, options: RequestOptions = {}) =>
      request({ method: 'POST', path, token, body: { json }, options }) as Promise<T>,
    apiPostEmpty: <T = unknown>(path: string, token: string | null, options: RequestOptions = {}) =>
      request({ method: 'POST', path, token, body: null, options }) as Promise<T>,
    apiGet: <T = unknown>(path: string, token?: string | null, options: RequestOptions = {}) =>
      request({ method: 'GET', path, token, body: null, options }) as Promise<T>,
    apiDelete: <T = unknown>(path: string, token: string | null, options: RequestOptions = {}) =>
      request({ method: 'DELETE', path, token, body: null, options }) as Promise<T>,
    apiPatchJson: <T = unknown>(path: string, json: unknown, token: string | null, options: RequestOptions = {}) =>
      request({ method: 'PATCH', path, token, body: { json }, options }) as Promise<T>,
    /** Posts the picture as the form field "avatar" named "avatar.png"; a retry re-posts the form. */
    uploadAvatarImage: (image: Blob, token: string | null, options: RequestOptions = {}) =>
      request({
        method: 'POST',
        path: '/upload/image',
        token,
        body: {
          form: () => {
            const form = new FormData();
            form.append('avatar', image, 'avatar.png');
            return form;
          },
        },
        options,
      }) as Promise<{ avatar_url?: unknown }>,
    setTokenRefresher: (operation: TokenRefresher | null) => {
      refresher = operation;
    },
    setLogoutHandler: (operation: LogoutHandler | null) => {
      logoutHandler = operation;
    },
  };
}

export type ServiceClient = ReturnType<typeof createServiceClient>;

/** Screens first let a 401 that survived the refresh rule speak for itself, as a neutral notice. */
export function handleAuthError(error: unknown, notify: (text: string) => void): boolean {
  if (error instanceof ApiError && error.status === 401) {
    notify(error.message);
    return true;
  }
  return false;
}

/** The text a screen shows for a failed call: its service text for 5xx, the error's own message
 * for other service errors, its network text for anything else. */
export function screenErrorText(error: unknown, texts: { service: string; network: string }): string {
  if (error instanceof ApiError) return error.status >= 500 ? texts.service : error.message;
  return texts.network;
}

/** Runs `operation` at most once at a time: calls made while it runs share its promise. */
export function singleFlight<T>(operation: () => Promise<T>): () => Promise<T> {
  let inFlight: Promise<T> | null = null;
  return () => {
    inFlight ??= operation().finally(() => {
      inFlight = null;
    });
    return inFlight;
  };
}
