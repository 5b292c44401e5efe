import { afterEach, describe, expect, it, vi } from 'vitest';
import { kRemoteImageMaxBytes, loadRemoteImage } from '../src/client/remoteImage';

afterEach(() => vi.restoreAllMocks());

describe('pictures from the maker\'s hosts', () => {
  const cases: { name: string; status?: number; type: string; bytes: number; shown: boolean }[] = [
    { name: 'a PNG', type: 'image/png', bytes: 10, shown: true },
    { name: 'a JPEG with parameters', type: 'image/jpeg; charset=binary', bytes: 10, shown: true },
    { name: 'an SVG document', type: 'image/svg+xml', bytes: 10, shown: false },
    { name: 'an HTML page', type: 'text/html', bytes: 10, shown: false },
    { name: 'an empty body', type: 'image/png', bytes: 0, shown: false },
    { name: 'a picture over the size limit', type: 'image/png', bytes: kRemoteImageMaxBytes + 1, shown: false },
    { name: 'a failed answer', status: 404, type: 'image/png', bytes: 10, shown: false },
  ];
  for (const c of cases) {
    it(`${c.shown ? 'shows' : 'refuses'} ${c.name}`, async () => {
      const create = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:app://localhost/x');
      const transport = async () => new Response(new Uint8Array(c.bytes), { status: c.status ?? 200, headers: { 'content-type': c.type } });
      expect(await loadRemoteImage(transport, 'https://static.test/qr.png')).toBe(c.shown ? 'blob:app://localhost/x' : null);
      expect(create).toHaveBeenCalledTimes(c.shown ? 1 : 0);
    });
  }

  it('gives up on a silent host', async () => {
    vi.useFakeTimers();
    try {
      const transport = (_url: string, init: RequestInit) =>
        new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      const pending = loadRemoteImage(transport, 'https://static.test/qr.png', 1000);
      await vi.advanceTimersByTimeAsync(1000);
      expect(await pending).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
