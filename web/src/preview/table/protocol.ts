// Messages between the page and the table worker (structured clones; `id` counts from 0 per document).
import type { TableKind } from '../fileKinds';
import type { Rows } from './parse';

export const kRowsPerBatch = 2000;

export type ToWorker =
  | { id: number; type: 'open'; bytes: ArrayBuffer; kind: TableKind }
  | { id: number; type: 'sheet'; name: string };

export type FromWorker =
  | { id: number; type: 'opened'; sheetNames: string[] }
  | { id: number; type: 'rows'; rows: Rows; done: boolean }
  | { id: number; type: 'error'; message: string };
