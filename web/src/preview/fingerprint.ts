// Hashes the sidebar uses: a file's fingerprint for the watcher (from its status, never its
// contents) and the artifact id of the analytics reports.
import type { FileStat } from '../bridge';
import { tableKindOf } from './fileKinds';

/** Table files beyond this size are never read into the page. */
export const kTableSizeLimit = 104_857_600;

/**
 * What changes when the file is rewritten or replaced: its size, modification time and identity.
 * A table file beyond the size limit is "too-large:<size>" so that its preview is never read.
 */
export function statFingerprint(path: string, stat: FileStat): string {
  if (tableKindOf(path) && stat.size > kTableSizeLimit) return `too-large:${stat.size}`;
  return `${stat.size}:${stat.mtime}:${stat.ino ?? ''}:${stat.dev ?? ''}`;
}

/** 32-bit FNV-1a over the text's UTF-8 bytes. */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** The artifact id of the reports: the FNV-1a hash of the trimmed path in base 36. */
export function artifactId(path: string): string {
  return fnv1a(path.trim()).toString(36);
}

/** The lower-cased extension of the reports, or "unknown". */
export function reportedExtension(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 || dot === name.length - 1 ? 'unknown' : name.slice(dot + 1).toLowerCase();
}
