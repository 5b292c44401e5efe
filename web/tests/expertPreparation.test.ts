import { createRoot } from 'solid-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import { ApiError } from '../src/client/serviceClient';
import { createExpertPreparation, PreparationAborted } from '../src/experts/preparation';
import * as t from '../src/texts';
import { deferred, flush } from './support/deferred';
import { catalogEntry, expert } from './support/experts';

type Fetch = (token: string, signal: AbortSignal) => Promise<unknown>;

function setup(fetchCatalog: Fetch, token: string | null = 'tok') {
  const fake = createFakeBridge();
  const errors: string[] = [];
  const preparation = createRoot(() =>
    createExpertPreparation({ bridge: fake.bridge, getAccessToken: () => token, fetchCatalog, onError: (text) => errors.push(text) }),
  );
  return { fake, preparation, errors };
}

const serviceCatalog = { experts: [catalogEntry('ppt-designer')] };

describe('the expert preparation', () => {
  beforeEach(() => {
    for (const m of ['warn', 'error'] as const) vi.spyOn(console, m).mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it('hands the mapped catalog to the back end and keeps what it answers', async () => {
    const fetch = vi.fn<Fetch>(async () => serviceCatalog);
    const { fake, preparation } = setup(fetch);
    fake.answer('vestomar_prepare_expert_skills', [expert('ppt-designer', { model: 'tarvinosh1.0' })]);
    const result = await preparation.prepare();
    expect(fetch.mock.calls[0]![0]).toBe('tok');
    const sent = fake.callsOf('vestomar_prepare_expert_skills')[0]!.experts as { id: string }[];
    expect(sent.map((e) => e.id)).toEqual(['ppt-designer']);
    expect(result).toEqual({ schema_version: 1, experts: [expert('ppt-designer', { model: 'tarvinosh1.0' })] });
    expect([preparation.status(), preparation.error(), preparation.catalog()]).toEqual(['ready', null, result]);
  });

  // Fetch outcome × command outcome → what the back end was given, the status and the error shown.
  it.each<[string, Fetch, string | null, 'list' | null, string, string | null]>([
    ['an unreachable service, installed catalog restored', async () => { throw new TypeError('Load failed'); }, null, null, 'ready', null],
    ['a refused catalog, installed catalog restored', async () => ({ experts: 'x' }), null, null, 'ready', null],
    ['a catalog, then the command fails', async () => serviceCatalog, 'Shared expert Skills are not ready', 'list', 'error', t.kPreparationFailed],
    ['a 4xx fetch, then the command fails', async () => { throw new ApiError('账号已停用', 403); }, 'no catalog', null, 'error', '账号已停用'],
    ['a 5xx fetch, then the command fails', async () => { throw new ApiError('boom', 502); }, 'no catalog', null, 'error', t.kPreparationFailed],
    ['a refused catalog, then the command fails', async () => ({}), 'no catalog', null, 'error', t.kPreparationFailed],
  ])('%s', async (_name, fetch, commandFailure, sent, status, error) => {
    const { fake, preparation, errors } = setup(fetch);
    if (commandFailure) fake.fail('vestomar_prepare_expert_skills', commandFailure);
    else fake.answer('vestomar_prepare_expert_skills', [expert('installed')]);
    const outcome = await preparation.prepare().then(() => 'resolved', () => 'rejected');
    const experts = fake.callsOf('vestomar_prepare_expert_skills')[0]!.experts;
    expect(Array.isArray(experts) ? 'list' : experts).toBe(sent);
    expect([outcome, preparation.status(), preparation.error()]).toEqual([status === 'ready' ? 'resolved' : 'rejected', status, error]);
    if (status === 'ready') expect(preparation.catalog()?.experts.map((e) => e.id)).toEqual(['installed']);
    await flush();
    expect(errors).toEqual(error ? [error] : []);
  });

  it('fails at once without an access token and asks nothing', async () => {
    const fetch = vi.fn<Fetch>(async () => serviceCatalog);
    const { fake, preparation } = setup(fetch, null);
    await expect(preparation.prepare()).rejects.toThrow();
    expect(fetch).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
    expect([preparation.status(), preparation.error()]).toEqual(['error', t.kPreparationFailed]);
  });

  it('discards a late result after a reset and reports the abort', async () => {
    const answer = deferred<unknown>();
    const { fake, preparation } = setup(async () => serviceCatalog);
    fake.on('vestomar_prepare_expert_skills', () => answer.promise);
    const running = preparation.prepare();
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1));
    expect(preparation.status()).toBe('loading');
    preparation.reset();
    answer.resolve([expert('late')]);
    await expect(running).rejects.toBeInstanceOf(PreparationAborted);
    expect([preparation.status(), preparation.catalog(), preparation.error()]).toEqual(['idle', null, null]);
  });

  it('aborts the catalog fetch of a reset preparation', async () => {
    let seen: AbortSignal | null = null;
    const { fake, preparation } = setup((_token, signal) => {
      seen = signal;
      return new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    });
    const running = preparation.prepare();
    preparation.reset();
    await expect(running).rejects.toBeInstanceOf(PreparationAborted);
    expect(seen!.aborted).toBe(true);
    expect(fake.calls).toEqual([]);
  });
});
