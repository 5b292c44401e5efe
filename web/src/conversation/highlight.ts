// Syntax highlighting of code blocks, loaded on first use and run off the rendering path. The
// highlighter uses the JavaScript regular-expression engine (no WebAssembly), two themes and a
// set of common grammars; other grammars it carries load on demand. Results are cached.
import type { HighlighterCore } from 'shiki/core';
import { HighlightCache, highlightKey } from './highlightCache';

export const kHighlightCacheChars = 2_097_152;
export const kMaxHighlightedChars = 102_400;
export const kLoadRetryMs = 5_000;
export const kLightTheme = 'material-theme-lighter';
export const kDarkTheme = 'github-dark';
export const preloadedLanguages = [
  'text', 'typescript', 'javascript', 'tsx', 'jsx', 'python', 'bash', 'shellscript', 'json', 'html', 'css',
  'markdown', 'yaml', 'sql', 'go', 'rust', 'java', 'c', 'cpp',
] as const;
const plainLanguages = new Set(['text', 'txt', 'plain', 'plaintext', 'ansi']);

/** What the highlighter needs of its library; tests give a fake. */
export interface HighlighterBackend {
  create(): Promise<HighlighterCore>;
  /** Loads a grammar the library carries; false when it knows no such language. */
  loadLanguage(highlighter: HighlighterCore, language: string): Promise<boolean>;
}

const shikiBackend: HighlighterBackend = {
  async create() {
    const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, { bundledLanguages }, light, dark] = await Promise.all([
      import('shiki/core'),
      import('shiki/engine/javascript'),
      import('shiki/langs'),
      import('@shikijs/themes/material-theme-lighter'),
      import('@shikijs/themes/github-dark'),
    ]);
    const langs = preloadedLanguages.filter((id) => id !== 'text').map((id) => bundledLanguages[id as keyof typeof bundledLanguages]());
    return createHighlighterCore({
      themes: [light.default, dark.default],
      langs,
      engine: createJavaScriptRegexEngine({ forgiving: true }),
    });
  },
  async loadLanguage(highlighter, language) {
    const { bundledLanguages } = await import('shiki/langs');
    const load = (bundledLanguages as Record<string, (() => Promise<unknown>) | undefined>)[language];
    if (!load) return false;
    await highlighter.loadLanguage(load() as never);
    return true;
  },
};

/** Keeps only the spans of the highlighter's code element, with style and class attributes. */
export function keepCodeSpans(html: string): string {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  const code = holder.querySelector('code');
  if (!code) return '';
  const walk = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return escapeText(node.textContent ?? '');
    if (node.nodeType !== Node.ELEMENT_NODE) return '';
    const element = node as Element;
    const inner = [...element.childNodes].map(walk).join('');
    if (element.tagName !== 'SPAN') return inner;
    const attributes = ['class', 'style']
      .filter((name) => element.hasAttribute(name))
      .map((name) => ` ${name}="${escapeAttribute(element.getAttribute(name) ?? '')}"`)
      .join('');
    return `<span${attributes}>${inner}</span>`;
  };
  return [...code.childNodes].map(walk).join('');
}

const escapeText = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const escapeAttribute = (text: string) => escapeText(text).replace(/"/g, '&quot;');

export interface CodeHighlighter {
  /** The highlighted inner HTML of the code, or null when it is not highlighted. */
  highlight(code: string, language: string): Promise<string | null>;
  /** A cached result, without waiting. */
  cached(code: string, language: string): string | undefined;
}

export function createCodeHighlighter(options: { backend?: HighlighterBackend; now?: () => number; cacheChars?: number } = {}): CodeHighlighter {
  const backend = options.backend ?? shikiBackend;
  const now = options.now ?? Date.now;
  const cache = new HighlightCache(options.cacheChars ?? kHighlightCacheChars);
  const unsupported = new Set<string>();
  const loaded = new Set<string>(preloadedLanguages);
  let loading: Promise<HighlighterCore> | null = null;
  let failedAt = -Infinity;

  function highlighter(): Promise<HighlighterCore> | null {
    if (loading) return loading;
    if (now() - failedAt < kLoadRetryMs) return null;
    loading = backend.create().catch((error) => {
      loading = null;
      failedAt = now();
      throw error;
    });
    return loading;
  }

  const normalise = (language: string) => language.trim().toLowerCase() || 'text';

  return {
    cached: (code, language) => cache.get(highlightKey(normalise(language), code)),
    async highlight(code, language) {
      if (code.length > kMaxHighlightedChars) return null;
      const requested = normalise(language);
      const key = highlightKey(requested, code);
      const hit = cache.get(key);
      if (hit !== undefined) return hit;
      const pending = highlighter();
      if (!pending) return null;
      try {
        const instance = await pending;
        let lang = plainLanguages.has(requested) || unsupported.has(requested) ? 'text' : requested;
        let cacheable = true;
        if (lang !== 'text' && !loaded.has(lang)) {
          try {
            if (await backend.loadLanguage(instance, lang)) loaded.add(lang);
            else {
              unsupported.add(lang);
              lang = 'text';
            }
          } catch {
            lang = 'text';
            cacheable = false;
          }
        }
        const html = keepCodeSpans(
          instance.codeToHtml(code, { lang, themes: { light: kLightTheme, dark: kDarkTheme }, defaultColor: 'light' }),
        );
        if (cacheable) cache.set(key, html);
        return html;
      } catch {
        return null;
      }
    },
  };
}

/** The page's one highlighter. */
export const pageHighlighter = createCodeHighlighter();
