// Assistant Markdown to safe HTML. The text comes from the agent, which may have read a hostile
// page or file, so the HTML is sanitised with an allow-list and its addresses are limited:
// pictures only from inline data, the application itself or attachment files (the page never
// fetches a remote address on its own), links only to the web and to e-mail addresses.
import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';

const allowedTags = [
  'p', 'br', 'strong', 'em', 'u', 's', 'code', 'pre', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'ul', 'ol', 'li',
  'blockquote', 'a', 'img', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'hr', 'button', 'div', 'span', 'svg',
  'rect', 'path',
];
const allowedAttributes = [
  'href', 'src', 'alt', 'title', 'class', 'data-code', 'xmlns', 'width', 'height', 'viewBox', 'fill', 'stroke',
  'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'd', 'x', 'y', 'rx', 'ry',
];

// What the sanitiser lets into attribute values: the schemes below, or a value without a scheme
// (sizes, coordinates, paths); the hook narrows addresses further per element.
const allowedUri = /^(?:(?:https?|mailto|app|asset):|data:image\/|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;
const imageSource = /^(data:image\/|app:\/\/localhost\/|asset:\/\/localhost\/)/i;
const linkTarget = /^(https?:|mailto:)/i;

/** Whether the page may load this picture address by itself. */
export const isAllowedImageSource = (src: string) => imageSource.test(src.trim());
/** Whether a click may hand this address to the system. */
export const isAllowedLink = (href: string) => linkTarget.test(href.trim());

let purifier: ReturnType<typeof DOMPurify> | null = null;

function sanitizer() {
  if (purifier) return purifier;
  const instance = DOMPurify(window);
  instance.addHook('afterSanitizeAttributes', (node) => {
    const element = node as Element;
    if (element.tagName === 'IMG') {
      const src = element.getAttribute('src');
      if (src !== null && !isAllowedImageSource(src)) element.removeAttribute('src');
    }
    if (element.tagName === 'A') {
      const href = element.getAttribute('href');
      if (href !== null && !isAllowedLink(href)) element.removeAttribute('href');
    }
  });
  purifier = instance;
  return instance;
}

/** Sanitises HTML with the conversation's allow-list. */
export function sanitizeHtml(html: string): string {
  return sanitizer().sanitize(html, {
    ALLOWED_TAGS: allowedTags,
    ALLOWED_ATTR: allowedAttributes,
    ALLOWED_URI_REGEXP: allowedUri,
  }) as string;
}

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');

export interface CodeSlot {
  code: string;
  /** The named language, trimmed and lower-cased; '' when none. */
  lang: string;
}

export interface RenderedMarkdown {
  html: string;
  /** The code blocks in order; their holders carry the class `codeSlotClass(nonce, index)`. */
  slots: CodeSlot[];
}

/**
 * The class that marks the renderer's own code holders. It carries a per-render nonce, so HTML in
 * the answer cannot draw a holder that the view would wire a copy button to.
 */
export const codeSlotClass = (nonce: string, index: number) => `md-slot-${nonce}-${index}`;

const newNonce = () => Math.random().toString(36).slice(2, 10);

/** Renders GFM with kept line breaks; code blocks become marked holders of escaped code. */
export function renderMarkdown(text: string, nonce: string = newNonce()): RenderedMarkdown {
  const slots: CodeSlot[] = [];
  const marked = new Marked({
    gfm: true,
    breaks: true,
    renderer: {
      code(token: Tokens.Code) {
        const lang = (token.lang ?? '').trim().split(/\s+/)[0].toLowerCase();
        const index = slots.push({ code: token.text, lang }) - 1;
        const langClass = lang ? ` class="language-${escapeHtml(lang)}"` : '';
        const label = lang ? `<span class="md-code-lang">${escapeHtml(lang)}</span>` : '<span class="md-code-lang"></span>';
        return `<div class="md-code ${codeSlotClass(nonce, index)}"><div class="md-code-head">${label}</div><pre><code${langClass}>${escapeHtml(token.text)}</code></pre></div>`;
      },
    },
  });
  const raw = marked.parse(text, { async: false }) as string;
  return { html: sanitizeHtml(raw), slots };
}

const blockLexer = new Marked({ gfm: true, breaks: true });

/**
 * The text's top-level blocks (paragraphs, lists, code blocks...), whose sources together make the
 * text, so that a text that grows at its end can be drawn block by block: each block renders alone
 * as it would within the whole. Null when blocks depend on each other (link references) or the
 * sources do not add up to the text.
 */
export function markdownBlocks(text: string): string[] | null {
  const tokens = blockLexer.lexer(text);
  if (Object.keys(tokens.links).length > 0) return null;
  const blocks = tokens.map((token) => token.raw).filter((raw) => raw !== '');
  return blocks.join('') === text ? blocks : null;
}

/** The raw text, escaped, in a preformatted block: what a failed parse shows. */
export const rawTextFallback = (text: string) => `<pre class="md-raw">${escapeHtml(text)}</pre>`;
