// Version numbers as the version gate compares them: trimmed, one leading "v" or "V" removed and
// everything from the first "-" or "+" on dropped; then one to three dot-separated parts of
// decimal digits, missing parts counting as 0. Anything else cannot be compared.

export type VersionParts = [number, number, number];

export function parseVersion(text: string): VersionParts | null {
  let core = text.trim().replace(/^[vV]/, '');
  const cut = core.search(/[-+]/);
  if (cut >= 0) core = core.slice(0, cut);
  const parts = core.split('.');
  if (parts.length < 1 || parts.length > 3 || parts.some((part) => !/^\d+$/.test(part))) return null;
  const numbers = parts.map(Number);
  while (numbers.length < 3) numbers.push(0);
  return numbers as VersionParts;
}

/** Negative, zero or positive as `a` is lower than, equal to or higher than `b`; null when either cannot be compared. */
export function compareVersions(a: string, b: string): number | null {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left || !right) return null;
  for (let i = 0; i < 3; i += 1) {
    if (left[i] !== right[i]) return left[i] - right[i];
  }
  return 0;
}
