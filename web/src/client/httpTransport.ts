// How requests to the maker's service travel. Inside the desktop shell they go through the shell's
// HTTP extension (the back end performs them, checked against its allow list); outside it, during
// development in a browser, through the web view's own fetch. Both answer a standard Response.
import type { Bridge } from '../bridge';

/** A fetch-compatible operation: the one seam the service client sends through. */
export type HttpTransport = (url: string, init: RequestInit) => Promise<Response>;

export function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

/** The body as bytes plus the content type it implies (a form's type carries its boundary). */
async function encodeBody(url: string, init: RequestInit): Promise<{ bytes: Uint8Array | null; contentType: string | null }> {
  if (init.body === undefined || init.body === null) return { bytes: null, contentType: null };
  const request = new Request(url, { method: init.method ?? 'POST', body: init.body });
  return { bytes: new Uint8Array(await request.arrayBuffer()), contentType: request.headers.get('content-type') };
}

/** Races `work` against the signal; the loser's result is dropped. */
export function untilAborted<T>(work: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(abortError());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(abortError());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/** The shell's HTTP extension as a fetch: fetch → fetch_send → fetch_read_body, fetch_cancel on abort. */
export function shellTransport(bridge: Bridge): HttpTransport {
  return async (url, init) => {
    const signal = init.signal;
    if (signal?.aborted) throw abortError();
    const { bytes, contentType } = await encodeBody(url, init);
    const headers: [string, string][] = [...new Headers(init.headers).entries()];
    if (contentType && !headers.some(([name]) => name === 'content-type')) headers.push(['content-type', contentType]);
    const rid = await bridge.invoke('plugin:http|fetch', {
      url,
      method: init.method ?? 'GET',
      headers,
      ...(bytes ? { bodyBase64: toBase64(bytes) } : {}),
    });
    const cancel = () => void bridge.invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
    signal?.addEventListener('abort', cancel, { once: true });
    try {
      const head = await untilAborted(bridge.invoke('plugin:http|fetch_send', { rid }), signal);
      const body = await untilAborted(bridge.invoke('plugin:http|fetch_read_body', { rid }), signal);
      const empty = head.status === 204 || head.status === 205 || head.status === 304;
      return new Response(empty ? null : body, { status: head.status, headers: head.headers });
    } finally {
      signal?.removeEventListener('abort', cancel);
    }
  };
}

/** The transport for this page: the shell's extension inside the shell, else the page's fetch. */
export function pageTransport(bridge: Bridge): HttpTransport {
  const viaShell = shellTransport(bridge);
  return (url, init) => (bridge.insideShell() ? viaShell(url, init) : fetch(url, init));
}
