// What a file is, by its name: the preview kind, the table kind, archives and the tree's `lang`.
import { languages } from '@codemirror/language-data';
import type { LanguageDescription } from '@codemirror/language';

export type PreviewKind = 'markdown' | 'html' | 'pdf' | 'docx' | 'pptx' | 'csv' | 'spreadsheet' | 'code' | 'other';
export type TableKind = 'csv' | 'spreadsheet';

/** The last path component, split at "/" or "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

/** The lower-cased text after the last "." of the name, or null without one. */
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? null : name.slice(dot + 1).toLowerCase();
}

/** The tree's language tag: the extension, or the whole name lower-cased when it has no dot. */
export function langOf(name: string): string {
  return extensionOf(name) ?? name.toLowerCase();
}

const kSpecialTextNames = new Set([
  '.dockerignore', '.editorconfig', '.env', '.eslintignore', '.eslintrc', '.gitattributes', '.gitconfig',
  '.gitignore', '.npmrc', '.nvmrc', '.prettierignore', '.prettierrc', 'GNUmakefile', 'Jenkinsfile', 'Makefile', 'Procfile',
]);

const kArchiveExtensions = new Set([
  '7z', 'br', 'bz2', 'gz', 'lz', 'lz4', 'lzma', 'rar', 'tar', 'tbz', 'tbz2', 'tgz', 'txz', 'xz', 'zip', 'zipx', 'zst',
]);

export function isArchiveName(name: string): boolean {
  const ext = extensionOf(name);
  return ext !== null && kArchiveExtensions.has(ext);
}

/** The code viewer's language for a file name: by file-name pattern, else by lower-cased extension. */
export function languageFor(name: string): LanguageDescription | null {
  for (const language of languages) if (language.filename?.test(name)) return language;
  const ext = name.includes('.') ? extensionOf(name) : null;
  if (ext === null) return null;
  return languages.find((language) => language.extensions.includes(ext)) ?? null;
}

function isCodeOrText(name: string): boolean {
  if (kSpecialTextNames.has(name)) return true;
  if (name.includes('.') && extensionOf(name) === 'txt') return true;
  return languageFor(name) !== null;
}

const kByEnding: [string[], PreviewKind][] = [
  [['.md', '.markdown'], 'markdown'],
  [['.htm', '.html'], 'html'],
  [['.pdf'], 'pdf'],
  [['.docx'], 'docx'],
  [['.pptx'], 'pptx'],
  [['.csv', '.tsv'], 'csv'],
  [['.xls', '.xlsx'], 'spreadsheet'],
];

export function previewKindOf(path: string): PreviewKind {
  const trimmed = path.trim();
  const lower = trimmed.toLowerCase();
  for (const [endings, kind] of kByEnding) if (endings.some((ending) => lower.endsWith(ending))) return kind;
  return isCodeOrText(fileNameOf(trimmed)) ? 'code' : 'other';
}

export function tableKindOf(path: string): TableKind | null {
  const kind = previewKindOf(path);
  return kind === 'csv' || kind === 'spreadsheet' ? kind : null;
}
