// A parsed table as the views use it, parsed either in the page or in a worker.
import { kTableLoadCancelled, kTableUnexpectedResponse, kTableWorkerStopped } from '../texts';
import type { TableKind } from '../fileKinds';
import type { ParsedTable, Rows } from './parse';
import type { FromWorker, ToWorker } from './protocol';

export interface TableDocument {
  sheetNames: string[];
  getRows(name: string, signal?: AbortSignal): Promise<Rows>;
  dispose(): void;
}

export function cancelledError(): Error {
  const error = new Error(kTableLoadCancelled);
  error.name = 'AbortError';
  return error;
}

export function inPageDocument(table: ParsedTable): TableDocument {
  return {
    sheetNames: table.sheetNames,
    getRows: async (name, signal) => {
      if (signal?.aborted) throw cancelledError();
      return table.getRows(name);
    },
    dispose() {},
  };
}

export interface WorkerLike {
  postMessage(message: ToWorker, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<FromWorker>) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onmessageerror: ((event: unknown) => void) | null;
  terminate(): void;
}

interface Pending {
  resolve(value: FromWorker): void;
  reject(error: Error): void;
  rows: Rows;
  expect: 'opened' | 'rows';
}

/** Opens the bytes in the worker (the buffer is handed over, not copied). */
export function workerDocument(worker: WorkerLike, bytes: ArrayBuffer, kind: TableKind): Promise<TableDocument> {
  const pending = new Map<number, Pending>();
  const cache = new Map<string, Rows>();
  let nextId = 0;
  let stopped = false;

  function stop() {
    if (stopped) return;
    stopped = true;
    worker.terminate();
    for (const request of pending.values()) request.reject(new Error(kTableWorkerStopped));
    pending.clear();
  }

  worker.onerror = stop;
  worker.onmessageerror = stop;
  worker.onmessage = (event) => {
    const message = event.data;
    const request = message && typeof message.id === 'number' ? pending.get(message.id) : undefined;
    if (!request) return;
    if (message.type === 'error') {
      pending.delete(message.id);
      request.reject(new Error(message.message));
    } else if (message.type !== request.expect) {
      pending.delete(message.id);
      request.reject(new Error(kTableUnexpectedResponse));
    } else if (message.type === 'rows') {
      for (const row of message.rows) request.rows.push(row);
      if (message.done) {
        pending.delete(message.id);
        request.resolve(message);
      }
    } else {
      pending.delete(message.id);
      request.resolve(message);
    }
  };

  function send(message: ToWorker, expect: Pending['expect'], signal?: AbortSignal, transfer?: Transferable[]) {
    return new Promise<{ reply: FromWorker; rows: Rows }>((resolve, reject) => {
      if (stopped) return reject(new Error(kTableWorkerStopped));
      if (signal?.aborted) return reject(cancelledError());
      const rows: Rows = [];
      pending.set(message.id, { resolve: (reply) => resolve({ reply, rows }), reject, rows, expect });
      signal?.addEventListener(
        'abort',
        () => {
          if (pending.delete(message.id)) reject(cancelledError());
        },
        { once: true },
      );
      worker.postMessage(message, transfer);
    });
  }

  const document = {
    sheetNames: [] as string[],
    async getRows(name: string, signal?: AbortSignal) {
      const cached = cache.get(name);
      if (cached) return cached;
      const { rows } = await send({ id: nextId++, type: 'sheet', name }, 'rows', signal);
      cache.set(name, rows);
      return rows;
    },
    dispose: stop,
  };

  return send({ id: nextId++, type: 'open', bytes, kind }, 'opened', undefined, [bytes]).then(
    ({ reply }) => {
      if (reply.type !== 'opened' || !Array.isArray(reply.sheetNames)) {
        stop();
        throw new Error(kTableUnexpectedResponse);
      }
      document.sheetNames = reply.sheetNames;
      return document;
    },
    (error) => {
      stop();
      throw error;
    },
  );
}
