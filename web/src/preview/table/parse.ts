// Turning a table file's bytes into rows of cell texts; shared by the page and the table worker.
import * as XLSX from '@e965/xlsx';
import Papa from 'papaparse';
import type { TableKind } from '../fileKinds';

export type Rows = string[][];

export interface ParsedTable {
  sheetNames: string[];
  getRows(name: string): Rows;
}

/** Strict UTF-8; files that are not valid UTF-8 are read as GBK (the common legacy encoding). */
export function decodeTableText(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gbk').decode(bytes);
  }
}

export function parseCsvText(text: string): Rows {
  const result = Papa.parse<string[]>(text, {
    delimiter: '',
    delimitersToGuess: [',', '\t', ';', '|'],
    skipEmptyLines: 'greedy',
  });
  return result.data.map((row) => row.map((cell) => (cell == null ? '' : String(cell))));
}

/** A sheet's rows from cell A1 on, so row and column numbers match what a spreadsheet shows. */
function sheetRows(sheet: XLSX.WorkSheet | undefined): Rows {
  const ref = sheet?.['!ref'];
  if (!sheet || !ref) return [];
  const range = XLSX.utils.decode_range(ref);
  range.s.r = 0;
  range.s.c = 0;
  const rows = XLSX.utils.sheet_to_json<unknown[]>(sheet, { header: 1, raw: false, defval: '', blankrows: true, range });
  return rows.map((row) => Array.from(row, (cell) => (cell == null ? '' : String(cell))));
}

export function parseTablePreview(bytes: Uint8Array, kind: TableKind): ParsedTable {
  if (kind === 'csv') {
    const rows = parseCsvText(decodeTableText(bytes));
    return { sheetNames: [''], getRows: (name) => (name === '' ? rows : []) };
  }
  const workbook = XLSX.read(bytes, { type: 'array', cellDates: true, dense: false });
  const cache = new Map<string, Rows>();
  return {
    sheetNames: workbook.SheetNames.slice(),
    getRows(name) {
      let rows = cache.get(name);
      if (!rows) cache.set(name, (rows = sheetRows(workbook.Sheets[name])));
      return rows;
    },
  };
}
