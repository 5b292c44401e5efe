// Choosing, reading and cropping an avatar picture. The file is checked (its kind by its name,
// its size on disk) before a byte of it crosses the bridge, and the crop is drawn into a canvas
// from an image element, so an SVG picture is only ever rasterised, never shown as a document.
import type { Bridge } from '../bridge';
import { extensionOf, previewMimeOf } from '../composer/kinds';
import { kAvatarDialogTitle, kAvatarFilterName, kAvatarReadFailed, kAvatarTooLarge, kAvatarUnsupported } from './texts';

export const kAvatarMaxBytes = 5 * 1024 * 1024;

/** The picture files the dialog offers; their media types are those of the composer's previews. */
export const kAvatarExtensions = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'tif', 'tiff'];

/** The media type of a picture file by its extension, or null for a file that is no picture. */
export const avatarMediaType = (path: string): string | null => (kAvatarExtensions.includes(extensionOf(path)) ? previewMimeOf(path) : null);

/** Asks for one picture; null when the dialog was cancelled. */
export async function chooseAvatarFile(bridge: Bridge): Promise<string | null> {
  const chosen = await bridge.invoke('plugin:dialog|open', {
    title: kAvatarDialogTitle,
    multiple: false,
    directory: false,
    filters: [{ name: kAvatarFilterName, extensions: kAvatarExtensions }],
  });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}

function dataUrlOf(bytes: ArrayBuffer, type: string): string {
  const view = new Uint8Array(bytes);
  let binary = '';
  for (let i = 0; i < view.length; i += 0x8000) binary += String.fromCharCode(...view.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}

/** Reads a chosen picture as a data URL; fails with the text the user sees. */
export async function readAvatarFile(bridge: Bridge, path: string): Promise<string> {
  const type = avatarMediaType(path);
  if (!type) throw new Error(kAvatarUnsupported);
  let size: number;
  try {
    size = (await bridge.invoke('plugin:fs|stat', { path })).size;
  } catch {
    throw new Error(kAvatarReadFailed);
  }
  if (size > kAvatarMaxBytes) throw new Error(kAvatarTooLarge);
  let bytes: ArrayBuffer;
  try {
    bytes = await bridge.invoke('plugin:fs|read_file', { path });
  } catch {
    throw new Error(kAvatarReadFailed);
  }
  // The file may have grown since it was measured.
  if (bytes.byteLength > kAvatarMaxBytes) throw new Error(kAvatarTooLarge);
  return dataUrlOf(bytes, type);
}

/** A failure on this machine, before any request was sent: shown with its own text. */
export class LocalAvatarError extends Error {}

// The crop: a square viewport the picture covers, five zoom levels and a bounded drag offset.

export const kCropViewport = 200;
export const kAvatarOutputSize = 280;
export const kMaxZoomLevel = 4;

export const coverScale = (width: number, height: number) => Math.max(kCropViewport / width, kCropViewport / height);
export const zoomFactor = (level: number) => 1 + 0.25 * level;

export interface Offset {
  x: number;
  y: number;
}

/** The picture's drawn size at a zoom level. */
export function zoomedSize(width: number, height: number, level: number) {
  const scale = coverScale(width, height) * zoomFactor(level);
  return { width: width * scale, height: height * scale };
}

/** Keeps the picture covering the viewport: each direction within ± (zoomed size − viewport) / 2. */
export function clampOffset(offset: Offset, width: number, height: number, level: number): Offset {
  const size = zoomedSize(width, height, level);
  const limit = (extent: number) => Math.max(0, (extent - kCropViewport) / 2);
  const clamp = (value: number, bound: number) => Math.min(bound, Math.max(-bound, value)) || 0;
  return { x: clamp(offset.x, limit(size.width)), y: clamp(offset.y, limit(size.height)) };
}

/** Draws the visible square into a 280 × 280 canvas and encodes it as PNG. A canvas the picture
 * tainted cannot be encoded; that is a failure to read the picture, not of the network. */
export async function renderAvatar(image: HTMLImageElement, offset: Offset, level: number): Promise<Blob> {
  const canvas = document.createElement('canvas');
  canvas.width = kAvatarOutputSize;
  canvas.height = kAvatarOutputSize;
  const context = canvas.getContext('2d');
  if (!context) throw new LocalAvatarError(kAvatarReadFailed);
  const ratio = kAvatarOutputSize / kCropViewport;
  const size = zoomedSize(image.naturalWidth, image.naturalHeight, level);
  const left = (kCropViewport - size.width) / 2 + offset.x;
  const top = (kCropViewport - size.height) / 2 + offset.y;
  context.drawImage(image, left * ratio, top * ratio, size.width * ratio, size.height * ratio);
  let blob: Blob | null;
  try {
    blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  } catch {
    blob = null;
  }
  if (!blob) throw new LocalAvatarError(kAvatarReadFailed);
  return blob;
}

