import { describe, expect, it } from 'vitest';
import { createCodeHighlighter, kLoadRetryMs, kMaxHighlightedChars, type HighlighterBackend } from '../../src/conversation/highlight';
import { HighlightCache } from '../../src/conversation/highlightCache';
import { activeAnchor, anchorScrollTarget, easeOutQuart, isNearEnd, isScrollable, smoothScrollDuration, wheelPixels } from '../../src/conversation/scrolling';

describe('HighlightCache', () => {
  it('evicts the oldest entries until the new one fits', () => {
    const cache = new HighlightCache(10);
    cache.set('a', '1234'); // 5
    cache.set('b', '12'); // 3
    cache.set('c', '1234'); // 5 → drops a
    expect(cache.keys()).toEqual(['b', 'c']);
    expect(cache.size).toBe(8);
  });

  it('replacing a key drops its old entry first and makes it the newest', () => {
    const cache = new HighlightCache(12);
    cache.set('a', '12');
    cache.set('b', '12');
    cache.set('a', '1234567');
    expect(cache.keys()).toEqual(['b', 'a']);
    expect(cache.size).toBe(11); // b (3) + a (8)
  });

  it('an entry larger than the whole cache is not kept and keeps the others', () => {
    const cache = new HighlightCache(10);
    cache.set('a', '1');
    cache.set('big', 'x'.repeat(20));
    expect(cache.keys()).toEqual(['a']);
  });
});

function fakeBackend(options: { failCreate?: number; known?: string[]; loadFails?: string[] } = {}) {
  let creates = 0;
  const seen: string[] = [];
  const backend: HighlighterBackend = {
    async create() {
      creates += 1;
      if (creates <= (options.failCreate ?? 0)) throw new Error('no grammars');
      return {
        codeToHtml: (code: string, opts: { lang: string }) => {
          seen.push(opts.lang);
          return `<pre class="shiki"><code><span class="line"><span style="color:#111" onclick="x">${code}</span></span><script>1</script></code></pre>`;
        },
        loadLanguage: async () => {},
      } as never;
    },
    async loadLanguage(_h, language) {
      if (options.loadFails?.includes(language)) throw new Error('load failed');
      return options.known?.includes(language) ?? false;
    },
  };
  return { backend, seen, creates: () => creates };
}

describe('createCodeHighlighter', () => {
  it('keeps only the spans of the code element, with style and class, and caches the result', async () => {
    const { backend, seen } = fakeBackend();
    const highlighter = createCodeHighlighter({ backend });
    const html = await highlighter.highlight('x', ' Python ');
    expect(html).toBe('<span class="line"><span style="color:#111">x</span></span>1');
    expect(await highlighter.highlight('x', 'python')).toBe(html);
    expect(seen).toEqual(['python']);
    expect(highlighter.cached('x', 'PYTHON')).toBe(html);
  });

  it('languages: unknown ones fall back to text and are remembered, failed loads are not cached', async () => {
    const { backend, seen } = fakeBackend({ known: ['kotlin'], loadFails: ['zig'] });
    const highlighter = createCodeHighlighter({ backend });
    await highlighter.highlight('a', 'kotlin');
    await highlighter.highlight('a', 'nonesuch');
    await highlighter.highlight('b', 'nonesuch');
    await highlighter.highlight('a', 'zig');
    expect(seen).toEqual(['kotlin', 'text', 'text', 'text']);
    expect(highlighter.cached('a', 'zig')).toBeUndefined();
    expect(highlighter.cached('a', '')).toBeUndefined();
  });

  it('code over the limit is never highlighted', async () => {
    const { backend, seen } = fakeBackend();
    expect(await createCodeHighlighter({ backend }).highlight('x'.repeat(kMaxHighlightedChars + 1), 'ts')).toBeNull();
    expect(seen).toEqual([]);
  });

  it('a failed load is not retried for five seconds', async () => {
    let now = 0;
    const { backend, creates } = fakeBackend({ failCreate: 1 });
    const highlighter = createCodeHighlighter({ backend, now: () => now });
    expect(await highlighter.highlight('x', 'ts')).toBeNull();
    now = kLoadRetryMs - 1;
    expect(await highlighter.highlight('x', 'ts')).toBeNull();
    expect(creates()).toBe(1);
    now = kLoadRetryMs;
    expect(await highlighter.highlight('x', 'ts')).not.toBeNull();
  });
});

describe('scroll arithmetic', () => {
  it.each([
    [0, 240],
    [1000, 420],
    [5000, 480],
    [-1000, 420],
  ])('smooth scroll over %d px lasts %d ms', (d, ms) => expect(smoothScrollDuration(d)).toBeCloseTo(ms));

  it('easing is 1 − (1 − t)^4', () => {
    expect([0, 0.5, 1].map(easeOutQuart)).toEqual([0, 1 - 0.5 ** 4, 1]);
  });

  it.each([
    ['at the end', { scrollTop: 900, scrollHeight: 1500, clientHeight: 600 }, true],
    ['exactly 100 px above', { scrollTop: 800, scrollHeight: 1500, clientHeight: 600 }, true],
    ['101 px above', { scrollTop: 799, scrollHeight: 1500, clientHeight: 600 }, false],
  ])('near end %s', (_n, m, expected) => expect(isNearEnd(m)).toBe(expected));

  it('scrollable needs more than 1 px of overflow', () => {
    expect(isScrollable({ scrollTop: 0, scrollHeight: 601, clientHeight: 600 })).toBe(false);
    expect(isScrollable({ scrollTop: 0, scrollHeight: 602, clientHeight: 600 })).toBe(true);
  });

  it.each([
    ['near the end picks the last', [-500, 100, 400], 600, true, 2],
    ['the last row above 0.42 × viewport', [-500, 200, 400], 600, false, 1],
    ['the line is capped at 260 px', [-500, 250, 261], 1000, false, 1],
    ['none above the line picks the first', [300, 400], 600, false, 0],
    ['a long list finds the row by search', Array.from({ length: 1001 }, (_, i) => i * 10 - 5000), 600, false, 525],
  ])('active anchor: %s', (_n, tops, height, near, expected) => expect(activeAnchor((tops as number[]).length, (i) => (tops as number[])[i], height as number, near as boolean)).toBe(expected));

  it('an anchor lands 32 px below the top, clamped to the range', () => {
    const m = { scrollTop: 0, scrollHeight: 2000, clientHeight: 600 };
    expect(anchorScrollTarget(532, m)).toBe(500);
    expect(anchorScrollTarget(10, m)).toBe(0);
    expect(anchorScrollTarget(1990, m)).toBe(1400);
  });

  it('wheel units: lines × 16, pages × height, else pixels', () => {
    expect([wheelPixels(3, 1, 150), wheelPixels(1, 2, 150), wheelPixels(40, 0, 150)]).toEqual([48, 150, 40]);
  });
});

