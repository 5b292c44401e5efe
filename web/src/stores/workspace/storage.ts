// Local storage access that never throws on reads: a missing or unreadable value is the default.

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export function readJson(storage: KeyValueStorage, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text === null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

/** Writes the value; throws when the storage refuses (callers decide whether that matters). */
export function writeJson(storage: KeyValueStorage, key: string, value: unknown): void {
  storage.setItem(key, JSON.stringify(value));
}

export function writeJsonQuietly(storage: KeyValueStorage, key: string, value: unknown): void {
  try {
    writeJson(storage, key, value);
  } catch {
    // a lost preference is not worth interrupting the user for
  }
}

export const finiteOrUndefined = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);
