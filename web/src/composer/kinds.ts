// File kinds as the composer tells them apart. Three image lists exist on purpose: the one that
// decides a record's type and its display, the narrower one the agent accepts as pictures, and the
// MIME types a pasted item may carry.

/** Extensions whose files are shown and recorded as pictures. */
export const kDisplayImageExtensions: ReadonlySet<string> = new Set([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'x-icon', 'tiff', 'tif',
]);

/** Extensions the agent takes as picture input; other pictures travel as files. */
export const kTransportImageExtensions: ReadonlySet<string> = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp']);

/** MIME types of pasted content that count as pictures. */
export const kImageMimeTypes: ReadonlySet<string> = new Set([
  'image/png', 'image/jpeg', 'image/jpg', 'image/gif', 'image/webp', 'image/bmp', 'image/svg+xml', 'image/x-icon', 'image/tiff',
]);

const kPreviewMime: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  tif: 'image/tiff',
  tiff: 'image/tiff',
};

/** The text after the last "." of a path or name, lower-cased ("" without one). */
export function extensionOf(pathOrName: string): string {
  const name = baseName(pathOrName);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The last component of a path, split at "/" or "\". */
export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

export const isDisplayImagePath = (path: string) => kDisplayImageExtensions.has(extensionOf(path));
export const isTransportImagePath = (path: string) => kTransportImageExtensions.has(extensionOf(path));

/** The MIME type of a picture preview made from a file of this path. */
export const previewMimeOf = (path: string) => kPreviewMime[extensionOf(path)] ?? 'image/png';

/** The badge of a chip: "IMG", the extension upper-cased (at most 4 letters), or "FILE". */
export function chipKindText(type: 'image' | 'file', name: string): string {
  if (type === 'image') return 'IMG';
  const name1 = baseName(name);
  const dot = name1.lastIndexOf('.');
  const ext = dot < 0 ? '' : name1.slice(dot + 1).trim();
  return ext === '' ? 'FILE' : ext.toUpperCase().slice(0, 4);
}

/** The badge of a file tile: the extension as written (at most 4 letters), or "File". */
export function tileKindText(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1).trim();
  return ext === '' ? 'File' : ext.slice(0, 4);
}
