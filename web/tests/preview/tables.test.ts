// Table previews: parsing, the worker protocol on both sides, the loader's limits and reuse, and
// the grid's sizes.
import * as XLSX from '@e965/xlsx';
import { describe, expect, it } from 'vitest';
import { createFakeBridge } from '../../src/bridge/fake';
import { workerDocument, type WorkerLike } from '../../src/preview/table/document';
import { columnWidths, visibleRange } from '../../src/preview/table/grid';
import { createTableLoader, kWorkerThreshold, TablePreviewSizeLimitError } from '../../src/preview/table/loader';
import { parseTablePreview } from '../../src/preview/table/parse';
import type { FromWorker, ToWorker } from '../../src/preview/table/protocol';
import { createTableWorkerSide } from '../../src/preview/table/workerSide';
import * as t from '../../src/preview/texts';

const bytesOf = (text: string) => new TextEncoder().encode(text);

function workbook(): Uint8Array {
  const book = XLSX.utils.book_new();
  const first = XLSX.utils.aoa_to_sheet([
    ['name', 'when', 'note'],
    ['a', new Date(Date.UTC(2024, 0, 31)), ''],
  ], { cellDates: true, dateNF: 'yyyy-mm-dd' });
  const offset = XLSX.utils.aoa_to_sheet([]);
  XLSX.utils.sheet_add_aoa(offset, [['x', 1.5]], { origin: 'C3' });
  XLSX.utils.book_append_sheet(book, first, 'Data');
  XLSX.utils.book_append_sheet(book, offset, 'Offset');
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([]), 'Empty');
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'xlsx' }));
}

describe('parsing tables', () => {
  const csv: [string, Uint8Array, string[][]][] = [
    ['comma-separated', bytesOf('a,b\n1,"x,y"\n'), [['a', 'b'], ['1', 'x,y']]],
    ['tab-separated', bytesOf('a\tb,c\n1\t2\n'), [['a', 'b,c'], ['1', '2']]],
    ['GBK text', new Uint8Array([0xc4, 0xe3, 0xba, 0xc3, 0x2c, 0xca, 0xc0, 0xbd, 0xe7]), [['你好', '世界']]],
    // These bytes are valid UTF-8 and also decode as GBK; UTF-8 wins.
    ['UTF-8 that is also GBK', bytesOf('é,ü'), [['é', 'ü']]],
    ['blank and white-space lines', bytesOf('\n   \n\t\n'), []],
  ];
  for (const [name, bytes, rows] of csv) {
    it(name, () => {
      const table = parseTablePreview(bytes, 'csv');
      expect(table.sheetNames).toEqual(['']);
      expect(table.getRows('')).toEqual(rows);
    });
  }

  it('a workbook: sheet order, formatted dates, empty cells, rows from A1', () => {
    const table = parseTablePreview(workbook(), 'spreadsheet');
    expect(table.sheetNames).toEqual(['Data', 'Offset', 'Empty']);
    const rows = table.getRows('Data');
    expect(rows[0]).toEqual(['name', 'when', 'note']);
    expect(rows[1][0]).toBe('a');
    expect(rows[1][1]).toMatch(/2024|24/);
    expect(rows[1][2]).toBe('');
    // Data from C3 on still numbers its rows and columns from A1.
    const offset = table.getRows('Offset');
    expect(offset).toHaveLength(3);
    expect(offset[2]).toEqual(['', '', 'x', '1.5']);
    expect(table.getRows('Empty')).toEqual([]);
    expect(table.getRows('Data')).toBe(rows);
  });
});

describe('table worker protocol', () => {
  function workerSide() {
    const sent: FromWorker[] = [];
    const handle = createTableWorkerSide((m) => sent.push(m));
    return { sent, handle };
  }

  it('sends rows in batches of 2,000 with done on the last, and one empty batch for an empty sheet', () => {
    const { sent, handle } = workerSide();
    const text = Array.from({ length: 4500 }, (_, i) => `${i},x`).join('\n');
    const bytes = bytesOf(text).buffer as ArrayBuffer;
    handle({ id: 0, type: 'open', bytes, kind: 'csv' });
    handle({ id: 1, type: 'sheet', name: '' });
    handle({ id: 2, type: 'sheet', name: 'missing' });
    expect(sent[0]).toEqual({ id: 0, type: 'opened', sheetNames: [''] });
    expect(sent.slice(1).map((m) => (m.type === 'rows' ? [m.id, m.rows.length, m.done] : m))).toEqual([
      [1, 2000, false],
      [1, 2000, false],
      [1, 500, true],
      [2, 0, true],
    ]);
  });

  it('refuses a sheet before a table is open, and answers parse failures with a message', () => {
    const { sent, handle } = workerSide();
    handle({ id: 0, type: 'sheet', name: 'x' });
    // A damaged workbook: the ZIP signature and nothing after it.
    handle({ id: 1, type: 'open', bytes: new Uint8Array([0x50, 0x4b, 3, 4, 1, 2, 3]).buffer, kind: 'spreadsheet' });
    expect(sent[0]).toEqual({ id: 0, type: 'error', message: t.kTableNotLoaded });
    expect(sent[1]).toMatchObject({ id: 1, type: 'error' });
    expect((sent[1] as { message: string }).message.length).toBeGreaterThan(0);
  });

  /** A worker whose far side is the real worker code over a message channel. */
  function channelWorker(intercept?: (message: ToWorker, post: (m: unknown) => void) => boolean) {
    const channel = new MessageChannel();
    let terminated = false;
    const handle = createTableWorkerSide((m) => channel.port2.postMessage(m));
    channel.port2.onmessage = (event) => {
      if (!intercept?.(event.data, (m) => channel.port2.postMessage(m))) handle(event.data);
    };
    const worker: WorkerLike & { terminated: () => boolean } = {
      onmessage: null,
      onerror: null,
      onmessageerror: null,
      postMessage: (message, transfer) => channel.port1.postMessage(message, transfer ?? []),
      terminate: () => {
        terminated = true;
        channel.port1.close();
      },
      terminated: () => terminated,
    };
    channel.port1.onmessage = (event) => worker.onmessage?.(event);
    return worker;
  }

  it('opens, collects batches into one sheet and caches it', async () => {
    const worker = channelWorker();
    const text = Array.from({ length: 2500 }, (_, i) => `${i}`).join('\n');
    const doc = await workerDocument(worker, bytesOf(text).buffer as ArrayBuffer, 'csv');
    const rows = await doc.getRows('');
    expect(rows).toHaveLength(2500);
    expect(await doc.getRows('')).toBe(rows);
    doc.dispose();
    expect(worker.terminated()).toBe(true);
  });

  it('fails pending requests on dispose and cancel, and a wrong reply as unexpected', async () => {
    const silent = channelWorker((m) => m.type === 'sheet');
    const doc = await workerDocument(silent, bytesOf('a').buffer as ArrayBuffer, 'csv');
    const control = new AbortController();
    const cancelled = doc.getRows('', control.signal);
    control.abort();
    await expect(cancelled).rejects.toThrow(t.kTableLoadCancelled);
    const stopped = doc.getRows('');
    doc.dispose();
    await expect(stopped).rejects.toThrow(t.kTableWorkerStopped);
    await expect(doc.getRows('')).rejects.toThrow(t.kTableWorkerStopped);

    const liar = channelWorker((m, post) => {
      post({ id: m.id, type: 'rows', rows: [], done: true });
      return true;
    });
    await expect(workerDocument(liar, bytesOf('a').buffer as ArrayBuffer, 'csv')).rejects.toThrow(t.kTableUnexpectedResponse);
    expect(liar.terminated()).toBe(true);
  });
});

describe('table loader', () => {
  function setup(size: number, content: Uint8Array = bytesOf('a,b\n1,2\n')) {
    const fake = createFakeBridge();
    fake.on('plugin:fs|stat', () => ({ size }));
    fake.on('plugin:fs|read_file', () => content.slice().buffer);
    const workers: string[] = [];
    const loader = createTableLoader({
      bridge: fake.bridge,
      kind: 'csv',
      createWorker: () => {
        workers.push('worker');
        throw new Error('no worker here');
      },
      digest: async (bytes) => String(new Uint8Array(bytes).reduce((a, b) => a * 31 + b, 7)),
    });
    return { fake, loader, workers };
  }

  it('refuses a file over the limit at its status without reading it', async () => {
    const { fake, loader } = setup(150 * 1048576);
    const error = await loader.load('/w/big.csv').catch((e) => e);
    expect(error).toBeInstanceOf(TablePreviewSizeLimitError);
    expect([error.message, error.size]).toEqual([t.kTableTooLarge, 150 * 1048576]);
    expect(fake.callsOf('plugin:fs|read_file')).toHaveLength(0);
  });

  it('refuses a file that grew past the limit while read, with the count read', async () => {
    const grown = new Uint8Array(104_857_601);
    const { loader } = setup(10, grown);
    const error = await loader.load('/w/big.csv').catch((e) => e);
    expect(error).toMatchObject({ size: 104_857_601 });
  });

  it('reuses the document of an unchanged file', async () => {
    const { loader } = setup(8);
    const first = await loader.load('/w/a.csv');
    expect(await loader.load('/w/a.csv')).toBe(first);
    expect(await loader.load('/w/b.csv')).not.toBe(first);
  });

  it('parses from 1 MiB on in the worker, below it in the page', async () => {
    const below = setup(0, new Uint8Array(kWorkerThreshold - 1).fill(0x61));
    await below.loader.load('/w/a.csv');
    expect(below.workers).toEqual([]);
    const at = setup(0, new Uint8Array(kWorkerThreshold).fill(0x61));
    await expect(at.loader.load('/w/a.csv')).rejects.toThrow('no worker here');
    expect(at.workers).toEqual(['worker']);
  });

  it('a cancelled load ends as cancelled', async () => {
    const { loader } = setup(8);
    const control = new AbortController();
    control.abort();
    await expect(loader.load('/w/a.csv', control.signal)).rejects.toThrow(t.kTableLoadCancelled);
  });
});

describe('grid sizes', () => {
  it('sizes columns from the widest sampled cell, CJK counting double', () => {
    const rows = [['一二三四五六七八九十', '', 'x'.repeat(100)]];
    expect(columnWidths(rows, 4, 1)).toEqual([164, 72, 360, 72]);
    expect(columnWidths(rows, 1, 0.25)).toEqual([41]);
    const sampled = [...Array.from({ length: 200 }, () => ['a']), ['x'.repeat(50)]];
    expect(columnWidths(sampled, 1, 1)).toEqual([72]);
  });
  it('draws the visible rows and twelve more on each side', () => {
    expect(visibleRange(0, 320, 32, 1000, 12)).toEqual({ start: 0, end: 22 });
    expect(visibleRange(3200, 320, 32, 1000, 12)).toEqual({ start: 88, end: 122 });
    expect(visibleRange(0, 320, 32, 0, 12)).toEqual({ start: 0, end: 0 });
  });
});
