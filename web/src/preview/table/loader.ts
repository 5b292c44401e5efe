// Loads a table file for its view: held to the size limit before and while reading, reused while
// its bytes are unchanged, parsed in a worker when large (and always for workbooks).
import type { Bridge } from '../../bridge';
import { kTableSizeLimit } from '../fingerprint';
import type { TableKind } from '../fileKinds';
import { kTableTooLarge } from '../texts';
import { cancelledError, inPageDocument, workerDocument, type TableDocument, type WorkerLike } from './document';
import { parseTablePreview } from './parse';

export const kWorkerThreshold = 1_048_576;

export class TablePreviewSizeLimitError extends Error {
  constructor(readonly size: number) {
    super(kTableTooLarge);
    this.name = 'TablePreviewSizeLimitError';
  }
}

export interface TableLoaderDeps {
  bridge: Pick<Bridge, 'invoke'>;
  kind: TableKind;
  createWorker: () => WorkerLike;
  digest?: (bytes: ArrayBuffer) => Promise<string>;
}

async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(hash, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Workbooks always go to the worker; CSV text only from the threshold on. */
export function parsesInWorker(kind: TableKind, size: number): boolean {
  return kind === 'spreadsheet' || size >= kWorkerThreshold;
}

export function createTableLoader(deps: TableLoaderDeps) {
  const digest = deps.digest ?? sha256Hex;
  let remembered: { path: string; fingerprint: string; document: TableDocument } | null = null;

  function clear() {
    remembered?.document.dispose();
    remembered = null;
  }

  function checkCancelled(signal?: AbortSignal) {
    if (signal?.aborted) throw cancelledError();
  }

  async function load(path: string, signal?: AbortSignal): Promise<TableDocument> {
    const stat = await deps.bridge.invoke('plugin:fs|stat', { path });
    checkCancelled(signal);
    if (stat.size > kTableSizeLimit) {
      clear();
      throw new TablePreviewSizeLimitError(stat.size);
    }
    const bytes = await deps.bridge.invoke('plugin:fs|read_file', { path });
    checkCancelled(signal);
    if (bytes.byteLength > kTableSizeLimit) {
      clear();
      throw new TablePreviewSizeLimitError(bytes.byteLength);
    }
    const fingerprint = await digest(bytes);
    checkCancelled(signal);
    if (remembered && remembered.path === path && remembered.fingerprint === fingerprint) return remembered.document;
    clear();
    const document = parsesInWorker(deps.kind, bytes.byteLength)
      ? await workerDocument(deps.createWorker(), bytes, deps.kind)
      : inPageDocument(parseTablePreview(new Uint8Array(bytes), deps.kind));
    if (signal?.aborted) {
      document.dispose();
      throw cancelledError();
    }
    remembered = { path, fingerprint, document };
    return document;
  }

  return { load, clear };
}

export type TableLoader = ReturnType<typeof createTableLoader>;
