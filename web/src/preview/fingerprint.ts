// Hashes the sidebar uses: a file's fingerprint for the watcher (from its status, never its
// contents) and the artifact id of the analytics reports.
import { artifactAnalyticsIds, fileExtension } from '../analytics/artifactIds';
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

/** The artifact id of the reports: the FNV-1a hash of the trimmed path in base 36. */
export const artifactId = (path: string): string => artifactAnalyticsIds(path).artifact_id;

/** The lower-cased extension of the reports, or "unknown". */
export const reportedExtension = fileExtension;
