// Markdown as the interface shows it: GitHub-flavoured, line breaks kept, sanitised to an allow-list,
// code blocks coloured after rendering. Shared by the conversation view and the file previews.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { highlightToHtml } from './highlight';

const marked = new Marked({ gfm: true, breaks: true, async: false });

const kAllowedTags = [
  'a', 'b', 'blockquote', 'br', 'code', 'del', 'details', 'div', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr',
  'i', 'img', 'input', 'kbd', 'li', 'ol', 'p', 'pre', 's', 'span', 'strong', 'sub', 'summary', 'sup', 'table',
  'tbody', 'td', 'th', 'thead', 'tr', 'u', 'ul',
];
const kAllowedAttributes = ['href', 'title', 'alt', 'src', 'class', 'align', 'type', 'checked', 'disabled', 'start', 'colspan', 'rowspan'];

/** The sanitised HTML of a Markdown text (code blocks not yet coloured). */
export function markdownToHtml(text: string): string {
  const html = marked.parse(text) as string;
  return DOMPurify.sanitize(html, { ALLOWED_TAGS: kAllowedTags, ALLOWED_ATTR: kAllowedAttributes, ALLOW_DATA_ATTR: false });
}

/** Colours the code blocks under `root` whose class names a language ("language-ts"). */
export async function highlightCodeBlocks(root: ParentNode, isCurrent: () => boolean = () => true) {
  for (const code of Array.from(root.querySelectorAll('pre > code'))) {
    const language = /(?:^|\s)language-(\S+)/.exec(code.className)?.[1];
    if (!language) continue;
    const html = await highlightToHtml(code.textContent ?? '', language);
    if (!isCurrent()) return;
    // The highlighter escapes every text it emits; its markup is spans with token classes only.
    code.innerHTML = html;
  }
}
