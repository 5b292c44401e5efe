// The table worker's side of the protocol, apart from the worker global so tests can drive it.
import { kTableNotLoaded, kTableUnparsable } from '../texts';
import { parseTablePreview, type ParsedTable } from './parse';
import { kRowsPerBatch, type FromWorker, type ToWorker } from './protocol';

export function createTableWorkerSide(post: (message: FromWorker) => void) {
  let table: ParsedTable | null = null;
  return (message: ToWorker) => {
    try {
      if (message.type === 'open') {
        table = parseTablePreview(new Uint8Array(message.bytes), message.kind);
        post({ id: message.id, type: 'opened', sheetNames: table.sheetNames });
        return;
      }
      if (!table) throw new Error(kTableNotLoaded);
      const rows = table.getRows(message.name);
      if (rows.length === 0) {
        post({ id: message.id, type: 'rows', rows: [], done: true });
        return;
      }
      for (let start = 0; start < rows.length; start += kRowsPerBatch) {
        const end = Math.min(rows.length, start + kRowsPerBatch);
        post({ id: message.id, type: 'rows', rows: rows.slice(start, end), done: end === rows.length });
      }
    } catch (error) {
      const text = error instanceof Error ? error.message : '';
      post({ id: message.id, type: 'error', message: text || kTableUnparsable });
    }
  };
}
