// A scripted stand-in for the maker's service at the transport seam: each request is recorded and
// answered by the first route whose "METHOD /path" matches (query left out), else 404.
import type { UserInfo } from '../../src/auth/authApi';
import type { CachedUser, UserCache } from '../../src/auth/userCache';
import { cacheEntryFor } from '../../src/auth/userCache';
import type { HttpTransport } from '../../src/client/httpTransport';

export const kBase = 'https://svc.test/api';

export interface SeenRequest {
  method: string;
  path: string;
  authorization: string | null;
  contentType: string | null;
  body: unknown;
  form: FormData | null;
}

export interface Answer {
  status?: number;
  json?: unknown;
  text?: string;
}

export type Route = (request: SeenRequest) => Answer | Promise<Answer>;

export function fakeService(routes: Record<string, Route> = {}) {
  const requests: SeenRequest[] = [];
  const table = { ...routes };
  const transport: HttpTransport = async (url, init) => {
    const headers = new Headers(init.headers);
    // Every deployment's base ends in "/api"; the route is what follows it.
    const path = new URL(url).pathname.replace(/^\/api(?=\/)/, '');
    let body: unknown;
    let form: FormData | null = null;
    if (typeof init.body === 'string') body = JSON.parse(init.body);
    else if (init.body instanceof FormData) form = init.body;
    const seen: SeenRequest = {
      method: init.method ?? 'GET',
      path,
      authorization: headers.get('authorization'),
      contentType: headers.get('content-type'),
      body,
      form,
    };
    requests.push(seen);
    const route = table[`${seen.method} ${path}`];
    const answer = route ? await route(seen) : { status: 404, json: { error: 'not found' } };
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const status = answer.status ?? 200;
    const text = answer.text ?? (answer.json === undefined ? '' : JSON.stringify(answer.json));
    return new Response(status === 204 ? null : text, { status });
  };
  return {
    transport,
    requests,
    route(key: string, handler: Route) {
      table[key] = handler;
    },
    of: (key: string) => requests.filter((r) => `${r.method} ${r.path}` === key),
  };
}

export function user(overrides: Partial<UserInfo> = {}): UserInfo {
  return {
    username: '测试用户',
    mobile_phone: '13800000000',
    avatar_url: '',
    api_key: 'model-key',
    credits: 2000,
    used_credits: 0,
    total_credits: 2000,
    is_first_purchase_discount: true,
    ...overrides,
  };
}

export function memoryUserCache(initial: CachedUser | null = null) {
  let entry: CachedUser | null = initial;
  const writes: unknown[] = [];
  const cache: UserCache = {
    read: async () => entry,
    write: async (u) => {
      entry = cacheEntryFor(u);
      writes.push(entry);
    },
    remove: async () => {
      entry = null;
    },
  };
  return { cache, writes, current: () => entry };
}
