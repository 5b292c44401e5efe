// Reads what the user sent back out of the agent's copy of it: the text with the attachment
// markup the back end wrote around files and pictures.
import { isObject } from '../model/json';
import { imageOnlyContent } from './imageView';
import { isImagePath, lastPathSegment } from './readings';

export type ParsedUserPart =
  | { type: 'text'; text: string }
  | { type: 'file'; path: string; name: string }
  | { type: 'image'; path?: string; name?: string; url?: string };

const kEnvOpen = '<environment_context>';
const kEnvClose = '</environment_context>';

const attr = String.raw`\bpath=(?:"([^"]*)"|'([^']*)')`;
const markup = new RegExp(
  [
    String.raw`<file\b[^>]*?${attr}[^>]*?(?<!\/)>[\s\S]*?<\/file>`,
    String.raw`<file\b[^>]*?${attr}[^>]*?\/>`,
    String.raw`<attachment\b[^>]*?${attr}[^>]*?\/>`,
    String.raw`^Attached file: (.+)$(?:\r?\nUse this local filesystem path to inspect the attachment when needed\. The file content is not included inline\.)?`,
    String.raw`Vestomar cannot attach image at \x60([^\x60]*)\x60: unsupported image \x60[^\x60]*\x60\.`,
  ].join('|'),
  'gm',
);

function pathPart(rawPath: string): ParsedUserPart {
  const path = rawPath.trim();
  const name = lastPathSegment(path);
  return isImagePath(path) ? { type: 'image', path, name } : { type: 'file', path, name };
}

function stripEnvironment(text: string): string {
  const lead = text.trimStart();
  if (!lead.startsWith(kEnvOpen)) return text;
  const end = lead.indexOf(kEnvClose);
  if (end < 0) return text;
  return lead.slice(end + kEnvClose.length).trimStart();
}

export function parseUserText(text: string): ParsedUserPart[] {
  const rest = stripEnvironment(text);
  if (rest.trim() === '') return [];
  const parts: ParsedUserPart[] = [];
  const pushText = (segment: string) => {
    const trimmed = segment.trim();
    if (trimmed !== '') parts.push({ type: 'text', text: trimmed });
  };
  let last = 0;
  for (const match of rest.matchAll(markup)) {
    pushText(rest.slice(last, match.index));
    const path = match.slice(1).find((group) => group !== undefined) ?? '';
    parts.push(pathPart(path));
    last = match.index + match[0].length;
  }
  pushText(rest.slice(last));
  return parts;
}

/** A user message's content: a text, or a list of text and image elements. */
export function parseUserContent(content: unknown): ParsedUserPart[] {
  if (typeof content === 'string') return parseUserText(content);
  if (!Array.isArray(content)) return [];
  const parts: ParsedUserPart[] = [];
  for (let i = 0; i < content.length; i += 1) {
    const element = content[i];
    const triple = imageOnlyContent(content.slice(i, i + 3));
    if (triple && triple.length === 1 && !isImageElement(element)) {
      parts.push({ type: 'image', url: triple[0] });
      i += 2;
      continue;
    }
    if (isImageElement(element)) {
      const [url] = imageOnlyContent([element]) ?? [];
      if (url !== undefined) parts.push({ type: 'image', url });
      continue;
    }
    if (isObject(element) && ['input_text', 'output_text', 'text'].includes(element.type as string) && typeof element.text === 'string') {
      parts.push(...parseUserText(element.text));
    }
  }
  return parts;
}

const isImageElement = (element: unknown) => isObject(element) && (element.type === 'input_image' || element.type === 'image');
