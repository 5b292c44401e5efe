import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAuthApi } from '../src/auth/authApi';
import { ApiError, createServiceClient, screenErrorText, ServiceTimeoutError, singleFlight, type RefreshOutcome } from '../src/client/serviceClient';
import { shellTransport } from '../src/client/httpTransport';
import { createFakeBridge } from '../src/bridge/fake';
import { deferred, flush } from './support/deferred';
import { fakeService, kBase, type Answer } from './support/service';

beforeEach(() => {
  for (const m of ['info', 'warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('service responses', () => {
  const cases: { name: string; answer: Answer; expected: Partial<ApiError> | { value: unknown } | 'not-api-error' }[] = [
    { name: 'error member as a text', answer: { status: 400, json: { error: '手机号格式错误' } }, expected: { message: '手机号格式错误', status: 400 } },
    {
      name: 'error member as an object',
      answer: { status: 400, json: { error: { message: '验证码错误', code: 'BAD_OTP', field: 'otp', request_id: 'r1' } } },
      expected: { message: '验证码错误', status: 400, code: 'BAD_OTP', field: 'otp', requestId: 'r1' },
    },
    {
      name: 'top-level message and code',
      answer: { status: 409, json: { message: '冲突', code: 'CONFLICT', field: 'username', request_id: 'r2' } },
      expected: { message: '冲突', status: 409, code: 'CONFLICT', field: 'username', requestId: 'r2' },
    },
    {
      name: 'an object error with an empty message keeps the status text, and codes fall back to the top level',
      answer: { status: 400, json: { error: { message: '' }, code: 'TOP' } },
      expected: { message: 'HTTP 400', status: 400, code: 'TOP' },
    },
    { name: 'an HTML 502 page', answer: { status: 502, text: '<html><body>Bad gateway</body></html>' }, expected: { message: 'HTTP 502', status: 502 } },
    { name: '204 gives no value', answer: { status: 204 }, expected: { value: undefined } },
    { name: 'a JSON body on success', answer: { json: { ok: 1 } }, expected: { value: { ok: 1 } } },
    { name: 'an unparsable success body is not a service error', answer: { text: 'not json' }, expected: 'not-api-error' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const service = fakeService({ 'GET /thing': () => c.answer });
      const client = createServiceClient({ transport: service.transport, baseUrl: kBase });
      const outcome = await client.apiGet('/thing').then(
        (value) => ({ value }),
        (error: unknown) => error,
      );
      if (c.expected === 'not-api-error') {
        expect(outcome).toBeInstanceOf(Error);
        expect(outcome).not.toBeInstanceOf(ApiError);
      } else if ('value' in c.expected) {
        expect(outcome).toEqual(c.expected);
      } else {
        expect(outcome).toBeInstanceOf(ApiError);
        expect(outcome).toMatchObject({ name: 'ApiError', ...c.expected });
      }
    });
  }

  it('joins a base given with trailing slashes with a single "/"', async () => {
    const urls: string[] = [];
    const client = createServiceClient({
      transport: async (url) => (urls.push(url), new Response('{}')),
      baseUrl: ' https://svc.test/api// ',
    });
    await client.apiGet('/users', 't');
    expect(urls).toEqual(['https://svc.test/api/users']);
  });

  it('chooses the screen text: service text for 5xx, own message below, network text otherwise', () => {
    const texts = { service: 'S', network: 'N' };
    expect(screenErrorText(new ApiError('x', 503), texts)).toBe('S');
    expect(screenErrorText(new ApiError('bad', 400), texts)).toBe('bad');
    expect(screenErrorText(new TypeError('fetch failed'), texts)).toBe('N');
  });
});

describe('the refresh rule', () => {
  /** A service whose GET /users answers 401 to every token but `fresh`. */
  function setup(outcome: () => Promise<RefreshOutcome> | RefreshOutcome, fresh = 'at-2') {
    const service = fakeService({
      'GET /users': (r) => (r.authorization === `Bearer ${fresh}` ? { json: { username: 'u' } } : { status: 401, json: { error: { message: '登录已过期，请重新登录', code: 'UNAUTHORIZED' } } }),
    });
    const client = createServiceClient({ transport: service.transport, baseUrl: kBase });
    const refresher = vi.fn(async () => outcome());
    const logout = vi.fn();
    client.setTokenRefresher(refresher);
    client.setLogoutHandler(logout);
    return { service, client, refresher, logout };
  }

  it('retries once with the new token, and two requests meeting a 401 share one refresh', async () => {
    const gate = deferred<RefreshOutcome>();
    const { client, service } = setup(() => ({ status: 'unavailable' }));
    const refresh = vi.fn(() => gate.promise);
    client.setTokenRefresher(singleFlight(refresh));
    const both = Promise.all([client.apiGet('/users', 'at-1'), client.apiGet('/users', 'at-1')]);
    await vi.waitFor(() => expect(service.of('GET /users')).toHaveLength(2));
    await flush();
    gate.resolve({ status: 'success', token: 'at-2' });
    expect(await both).toEqual([{ username: 'u' }, { username: 'u' }]);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(service.of('GET /users').map((r) => r.authorization)).toEqual(['Bearer at-1', 'Bearer at-1', 'Bearer at-2', 'Bearer at-2']);
  });

  it('a request whose 401 comes after the refresh of its neighbour ended reuses that refresh', async () => {
    const late = deferred<void>();
    const service = fakeService({
      'GET /users': (r) => (r.authorization === 'Bearer at-2' ? { json: { username: 'u' } } : { status: 401, json: {} }),
      'GET /experts': async (r) => {
        if (r.authorization === 'Bearer at-2') return { json: { experts: [] } };
        await late.promise;
        return { status: 401, json: {} };
      },
    });
    const client = createServiceClient({ transport: service.transport, baseUrl: kBase });
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => ({ status: 'success', token: 'at-2' }));
    client.setTokenRefresher(singleFlight(refresh));
    const catalog = client.apiGet('/experts', 'at-1');
    expect(await client.apiGet('/users', 'at-1')).toEqual({ username: 'u' });
    late.resolve();
    expect(await catalog).toEqual({ experts: [] });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(service.of('GET /experts').map((r) => r.authorization)).toEqual(['Bearer at-1', 'Bearer at-2']);
    // a token signed in afresh is not taken for a replaced one
    expect(await client.apiGet('/experts', 'at-9')).toEqual({ experts: [] });
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  it('returns a second 401 after the retry without refreshing again', async () => {
    const { client, refresher } = setup(() => ({ status: 'success', token: 'still-bad' }));
    await expect(client.apiGet('/users', 'at-1')).rejects.toMatchObject({ status: 401 });
    expect(refresher).toHaveBeenCalledTimes(1);
  });

  const outcomes: { name: string; outcome: RefreshOutcome; logouts: number }[] = [
    { name: 'expired signs the user out once', outcome: { status: 'expired' }, logouts: 1 },
    { name: 'stale keeps the user signed in', outcome: { status: 'stale' }, logouts: 0 },
    { name: 'unavailable keeps the user signed in', outcome: { status: 'unavailable' }, logouts: 0 },
  ];
  for (const c of outcomes) {
    it(`${c.name} and the first 401 stands`, async () => {
      const { client, logout, service } = setup(() => c.outcome);
      await expect(client.apiGet('/users', 'at-1')).rejects.toMatchObject({ status: 401, message: '登录已过期，请重新登录' });
      expect(logout).toHaveBeenCalledTimes(c.logouts);
      expect(service.of('GET /users')).toHaveLength(1);
    });
  }

  it('never refreshes for the refresh request itself', async () => {
    const service = fakeService({ 'POST /auth/tokens/refresh': () => ({ status: 401, json: { error: 'dead' } }) });
    const client = createServiceClient({ transport: service.transport, baseUrl: kBase });
    const refresher = vi.fn(async (): Promise<RefreshOutcome> => ({ status: 'unavailable' }));
    client.setTokenRefresher(refresher);
    await expect(createAuthApi(client).refreshTokens('rt-1')).rejects.toMatchObject({ status: 401 });
    expect(refresher).not.toHaveBeenCalled();
  });

  it('never retries an aborted request', async () => {
    const controller = new AbortController();
    const { client, refresher } = setup(() => {
      controller.abort();
      return { status: 'success', token: 'at-2' };
    });
    await expect(client.apiGet('/users', 'at-1', { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(refresher).toHaveBeenCalledTimes(1);
  });

  it('re-posts the avatar form after a refresh, as "avatar" named "avatar.png" with no type of its own', async () => {
    const service = fakeService({
      'POST /upload/image': (r) => (r.authorization === 'Bearer at-2' ? { json: { avatar_url: 'u' } } : { status: 401, json: {} }),
    });
    const client = createServiceClient({ transport: service.transport, baseUrl: kBase });
    client.setTokenRefresher(async () => ({ status: 'success', token: 'at-2' }));
    expect(await client.uploadAvatarImage(new Blob([new Uint8Array([137, 80])], { type: 'image/png' }), 'at-1')).toEqual({ avatar_url: 'u' });
    const posts = service.of('POST /upload/image');
    expect(posts).toHaveLength(2);
    for (const post of posts) {
      expect(post.contentType).toBeNull();
      expect((post.form?.get('avatar') as File).name).toBe('avatar.png');
    }
  });
});

describe('sign-in requests', () => {
  it('leaves referral_code out when empty and sends it when given', async () => {
    const service = fakeService({ 'POST /auth/tokens': () => ({ json: {} }) });
    const api = createAuthApi(createServiceClient({ transport: service.transport, baseUrl: kBase }));
    await api.createTokens('13800000000', '123456', '');
    await api.createTokens('13800000000', '123456', 'ABC123');
    expect(service.requests.map((r) => r.body)).toEqual([
      { mobile_phone: '13800000000', otp: '123456', channel: 1 },
      { mobile_phone: '13800000000', otp: '123456', referral_code: 'ABC123', channel: 1 },
    ]);
    expect(service.requests.map((r) => [r.authorization, r.contentType])).toEqual([
      [null, 'application/json'],
      [null, 'application/json'],
    ]);
  });
});

describe('time limits', () => {
  it('fails a silent service as a network error after the limit, and the request is cancelled', async () => {
    vi.useFakeTimers();
    let seenSignal: AbortSignal | undefined;
    const client = createServiceClient({
      transport: (_url, init) =>
        new Promise<Response>((_resolve, reject) => {
          seenSignal = init.signal ?? undefined;
          init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
        }),
      baseUrl: kBase,
      timeoutMs: 30_000,
    });
    const pending = client.apiGet('/users', 't').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(seenSignal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await pending;
    expect(failure).toBeInstanceOf(ServiceTimeoutError);
    expect(screenErrorText(failure, { service: 'S', network: 'N' })).toBe('N');
  });

  it('honours a request of its own limit', async () => {
    vi.useFakeTimers();
    const client = createServiceClient({ transport: (_u, init) => new Promise((_r, reject) => init.signal?.addEventListener('abort', () => reject(new Error('x')))), baseUrl: kBase });
    const pending = client.apiGet('/client/config', null, { timeoutMs: 2000 }).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await pending).toBeInstanceOf(ServiceTimeoutError);
  });
});

describe('the shell transport', () => {
  it('carries a request through the HTTP extension and reads status and body', async () => {
    const fake = createFakeBridge();
    fake
      .answer('plugin:http|fetch', 7)
      .answer('plugin:http|fetch_send', { status: 201, statusText: '', url: 'u', headers: [['content-type', 'application/json']], rid: 7 })
      .answer('plugin:http|fetch_read_body', new TextEncoder().encode('{"a":1}').buffer);
    const client = createServiceClient({ transport: shellTransport(fake.bridge), baseUrl: kBase });
    expect(await client.apiPostJson('/auth/otp', { x: 'é' }, 'tok')).toEqual({ a: 1 });
    const [sent] = fake.callsOf('plugin:http|fetch');
    expect(sent.url).toBe(`${kBase}/auth/otp`);
    expect(sent.method).toBe('POST');
    expect(sent.headers).toEqual(expect.arrayContaining([['authorization', 'Bearer tok'], ['content-type', 'application/json']]));
    expect(new TextDecoder().decode(Uint8Array.from(atob(sent.bodyBase64 as string), (c) => c.charCodeAt(0)))).toBe('{"x":"é"}');
  });

  it('cancels the extension request on abort', async () => {
    const fake = createFakeBridge();
    fake.answer('plugin:http|fetch', 3).on('plugin:http|fetch_send', () => new Promise(() => {})).answer('plugin:http|fetch_cancel', null);
    const controller = new AbortController();
    const pending = shellTransport(fake.bridge)(`${kBase}/users`, { method: 'GET', signal: controller.signal });
    await vi.waitFor(() => expect(fake.callsOf('plugin:http|fetch_send')).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(fake.callsOf('plugin:http|fetch_cancel')).toEqual([{ rid: 3 }]);
  });
});
