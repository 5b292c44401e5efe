// Workspace paths as the interface compares and shows them.

const driveRoot = /^[A-Za-z]:[\\/]$/;
const driveLetter = /^[A-Za-z]:/;

export function normalizePath(path: string): string {
  const trimmed = path.trim();
  if (trimmed === '' || trimmed === '/' || driveRoot.test(trimmed)) return trimmed;
  return trimmed.replace(/[\\/]+$/, '');
}

/** Equal keys mean the same folder; drive and network paths ignore case and slash direction. */
export function comparisonKey(path: string): string {
  const normalized = normalizePath(path);
  if (driveLetter.test(normalized) || normalized.startsWith('\\\\')) return normalized.replace(/\//g, '\\').toLowerCase();
  return normalized;
}

export function displayName(path: string): string {
  const normalized = normalizePath(path);
  if (normalized === '/') return '/';
  const segments = normalized.split(/[\\/]/).filter((segment) => segment !== '');
  return segments.length > 0 ? segments[segments.length - 1] : normalized;
}

export const kDefaultGroupId = '__default__';

/** The task sidebar's group of a task: its workspace's key, or the default group. */
export function groupIdOf(workspacePath: string | null | undefined): string {
  const key = workspacePath ? comparisonKey(workspacePath) : '';
  return key === '' ? kDefaultGroupId : key;
}
