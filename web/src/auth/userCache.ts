// The signed-in user's record kept in the page's IndexedDB, for a start without network. The model
// key is a secret: it stays in the keychain-backed agent configuration and never enters this
// cache; the entry only says whether the account had one.
import { kAuthDatabaseName } from '../shell/localKeys';
import type { UserInfo } from './authApi';

export type CachedUser = Omit<UserInfo, 'api_key'> & { has_api_key: boolean };

export interface UserCache {
  read(): Promise<CachedUser | null>;
  write(user: UserInfo): Promise<void>;
  remove(): Promise<void>;
}

export const kUserStoreName = 'user';
export const kUserEntryKey = 'current';
export const kUserDatabaseVersion = 1;

/** The entry kept for a user record: everything but the key, plus whether there was one. */
export function cacheEntryFor(user: UserInfo): CachedUser {
  const { api_key, ...rest } = user;
  return { ...rest, has_api_key: typeof api_key === 'string' && api_key.trim() !== '' };
}

/** A stored value counts only when its user name is a text; a stray key member is dropped. */
export function readCacheEntry(value: unknown): CachedUser | null {
  if (!value || typeof value !== 'object') return null;
  const record = { ...(value as Record<string, unknown>) };
  if (typeof record.username !== 'string') return null;
  delete record.api_key;
  return { ...(record as Omit<CachedUser, 'has_api_key'>), has_api_key: record.has_api_key === true };
}

function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(kAuthDatabaseName, kUserDatabaseVersion);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(kUserStoreName)) request.result.createObjectStore(kUserStoreName);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function withStore<T>(factory: IDBFactory, mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest): Promise<T> {
  const db = await openDatabase(factory);
  try {
    return await new Promise<T>((resolve, reject) => {
      const transaction = db.transaction(kUserStoreName, mode);
      const request = work(transaction.objectStore(kUserStoreName));
      transaction.oncomplete = () => resolve(request.result as T);
      transaction.onerror = () => reject(transaction.error ?? request.error);
      transaction.onabort = () => reject(transaction.error ?? request.error);
    });
  } finally {
    db.close();
  }
}

export function indexedDbUserCache(factory: IDBFactory | undefined = globalThis.indexedDB): UserCache {
  const need = () => {
    if (!factory) throw new Error('IndexedDB is not available');
    return factory;
  };
  return {
    read: async () => readCacheEntry(await withStore<unknown>(need(), 'readonly', (store) => store.get(kUserEntryKey))),
    write: async (user) => {
      await withStore(need(), 'readwrite', (store) => store.put(cacheEntryFor(user), kUserEntryKey));
    },
    remove: async () => {
      await withStore(need(), 'readwrite', (store) => store.delete(kUserEntryKey));
    },
  };
}
