// Code colouring shared by the Markdown renderer and the code viewer: the code viewer's language
// catalogue, loaded per language on demand, and one set of token classes ("tok-…", styled in
// markdown.css) for static code blocks.
import type { LanguageDescription } from '@codemirror/language';
import { languages } from '@codemirror/language-data';
import { classHighlighter, highlightTree } from '@lezer/highlight';

/** The language a fenced block names ("ts", "python", "C++"), by name, alias or extension. */
export function languageByName(name: string): LanguageDescription | null {
  const wanted = name.trim().toLowerCase();
  if (!wanted) return null;
  return (
    languages.find((l) => l.name.toLowerCase() === wanted || l.alias.includes(wanted)) ??
    languages.find((l) => l.extensions.includes(wanted)) ??
    null
  );
}

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The code as HTML spans carrying token classes; plain escaped text when the language is unknown. */
export async function highlightToHtml(code: string, language: string): Promise<string> {
  const description = languageByName(language);
  if (!description) return escapeHtml(code);
  let support;
  try {
    support = await description.load();
  } catch {
    return escapeHtml(code);
  }
  const tree = support.language.parser.parse(code);
  let html = '';
  let at = 0;
  highlightTree(tree, classHighlighter, (from, to, classes) => {
    if (from > at) html += escapeHtml(code.slice(at, from));
    html += `<span class="${classes}">${escapeHtml(code.slice(from, to))}</span>`;
    at = to;
  });
  if (at < code.length) html += escapeHtml(code.slice(at));
  return html;
}
