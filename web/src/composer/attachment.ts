// The attachment record of the composer and the rules that do not need the back end.
import { kDisplayImageExtensions, kImageMimeTypes, extensionOf } from './kinds';

export type AttachmentType = 'image' | 'file';

export interface Attachment {
  id: string;
  type: AttachmentType;
  path: string;
  name: string;
  source: 'local' | 'upload';
  previewUrl?: string;
  directoryPath?: string;
  uploadOwnerId?: string;
}

export const kMaxAttachments = 10;
/** Chosen and dropped files ("200MB"). */
export const kMaxLocalFileBytes = 209_715_200;
/** Pasted items ("50MB"). */
export const kMaxPasteBytes = 52_428_800;
/** Largest local picture whose preview is read into the page; larger ones are drawn by path. */
export const kMaxInlinePreviewBytes = 16 * 1024 * 1024;

export const attachmentTypeOfPath = (path: string): AttachmentType => (kDisplayImageExtensions.has(extensionOf(path)) ? 'image' : 'file');
export const attachmentTypeOfMime = (mime: string): AttachmentType => (kImageMimeTypes.has(mime.toLowerCase()) ? 'image' : 'file');

/** Makes record ids: "attach_<n>_<ms>", n counting from 1 for the page. */
export function createAttachmentIds(now: () => number = Date.now) {
  let counter = 0;
  return () => {
    counter += 1;
    return `attach_${counter}_${now()}`;
  };
}

export const nextAttachmentId = createAttachmentIds();

/** The extension of a pasted item: the MIME subtype for pictures, else the name's. */
export function pasteExtension(mime: string, name: string, isImage: boolean): string {
  if (isImage) {
    const subtype = mime.split('/')[1]?.split('+')[0]?.trim() ?? '';
    return subtype === '' ? 'png' : subtype;
  }
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1);
  return ext === '' ? 'bin' : ext;
}

const pasteNamePattern = /^paste(?:-(\d+))?\.[^.]+$/i;

/** The next generated name: "paste.<ext>" or "paste-<n>.<ext>", n above every taken number. */
export function nextPasteName(extension: string, taken: Iterable<string>): string {
  const ext = extension.replace(/^\.+/, '').toLowerCase() || 'bin';
  let highest = 0;
  for (const name of taken) {
    const match = pasteNamePattern.exec(name);
    if (!match) continue;
    highest = Math.max(highest, match[1] === undefined ? 1 : Number(match[1]));
  }
  const next = highest + 1;
  return next === 1 ? `paste.${ext}` : `paste-${next}.${ext}`;
}

/** True for a pasted item whose own name is replaced by a generated one. */
export const needsGeneratedName = (name: string) => name === '' || name.toLowerCase() === 'image.png';

// Slices of a multiple of three bytes encode without padding, so the joined text is one valid
// base64 string; the back end accepts only canonically padded input.
const kEncodeSliceBytes = 3 * 16_384;

/** Standard base64 with padding only at the end, for any size. */
export function encodeBase64(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += kEncodeSliceBytes) {
    const slice = bytes.subarray(start, Math.min(bytes.length, start + kEncodeSliceBytes));
    let binary = '';
    for (let i = 0; i < slice.length; i += 1) binary += String.fromCharCode(slice[i]);
    pieces.push(btoa(binary));
  }
  return pieces.join('');
}
