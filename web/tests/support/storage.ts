import type { KeyValueStorage } from '../../src/stores/workspace/storage';

/** Local storage in memory; writes to the keys in `refuse` fail like a full quota. */
export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  const refuse = new Set<string>();
  const storage: KeyValueStorage = {
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (refuse.has(key)) throw new Error(`QuotaExceededError: ${key}`);
      data.set(key, value);
    },
    removeItem: (key) => void data.delete(key),
  };
  return { storage, data, refuse };
}
