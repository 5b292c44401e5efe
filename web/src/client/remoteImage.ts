// Pictures from the maker's hosts reach the page through the service transport (the shell's
// allow list applies) and are shown from blob URLs, so the page's policy admits no remote image
// host. Only raster pictures of a bounded size are taken; SVG is never shown as a document.
import type { HttpTransport } from './httpTransport';

export const kRemoteImageMaxBytes = 5 * 1024 * 1024;
const kRasterTypes = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

/** Answers a blob URL of the picture, or null when it cannot be fetched or is not a picture. */
export async function loadRemoteImage(transport: HttpTransport, url: string, timeoutMs = 10_000): Promise<string | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await transport(url, { method: 'GET', signal: controller.signal });
    if (!response.ok) return null;
    const type = (response.headers.get('content-type') ?? '').split(';')[0].trim().toLowerCase();
    if (!kRasterTypes.has(type)) return null;
    const bytes = await response.arrayBuffer();
    if (bytes.byteLength === 0 || bytes.byteLength > kRemoteImageMaxBytes) return null;
    return URL.createObjectURL(new Blob([bytes], { type }));
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}
