// How a file appears in usage events: never by its path or name, only by a hash of the path and
// its extension.

/** 32-bit FNV-1a over the text's UTF-16 code units (the same ids as earlier versions of the page). */
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/** The lower-cased text after the last "." of the path's last component; "unknown" when there is none. */
export function fileExtension(path: string): string {
  const name = path.trim().split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot < 0 || dot === name.length - 1 ? 'unknown' : name.slice(dot + 1).toLowerCase();
}

export function artifactAnalyticsIds(path: string): { artifact_id: string; file_extension: string } {
  return { artifact_id: fnv1a(path.trim()).toString(36), file_extension: fileExtension(path) };
}
