// Figures of the previews' page-side work: the time to the first rows of a 5 MB CSV file parsed as
// the page parses it (decode, delimiter detection, rows, column widths), and one reload of a
// workspace tree of 10,000 files (listing answers already in hand) merged into the shown tree.
//   web/node_modules/.bin/vitest bench --run --root bench/preview
import { bench, describe } from 'vitest';
import { parseTablePreview } from '../../web/src/preview/table/parse';
import { kRowsPerBatch } from '../../web/src/preview/table/protocol';
import { columnWidths, columnCount } from '../../web/src/preview/table/grid';
import { loadTree, mergeTree } from '../../web/src/preview/workspaceTree';

function csvOfSize(bytes: number): Uint8Array {
  const rows: string[] = ['id,region,product,quarter,amount,note'];
  let size = rows[0].length + 1;
  for (let i = 0; size < bytes; i++) {
    const row = `${i},华东,产品-${i % 97},Q${(i % 4) + 1},${(i * 37) % 10000}.${i % 100},"note, with comma ${i}"`;
    rows.push(row);
    size += new TextEncoder().encode(row).length + 1;
  }
  return new TextEncoder().encode(rows.join('\n'));
}

const csv = csvOfSize(5 * 1024 * 1024);

describe(`CSV of ${(csv.length / 1048576).toFixed(1)} MiB`, () => {
  bench('parse to the first rows shown', () => {
    const table = parseTablePreview(csv, 'csv');
    const rows = table.getRows('');
    rows.slice(0, kRowsPerBatch);
    columnWidths(rows, columnCount(rows.slice(0, 200)), 1);
  }, { iterations: 5 });
});

const listing = [
  ...Array.from({ length: 10 }, (_, d) => ({ name: `dir${d}`, path: `dir${d}`, type: 'directory' as const, ignored: false })),
];
const children = (folder: string) =>
  Array.from({ length: 1000 }, (_, i) => ({ name: `file${i}.txt`, path: `${folder}/file${i}.txt`, type: 'file' as const, ignored: false }));

describe('workspace tree of 10,000 files', async () => {
  const list = async (path: string) => (path === '' ? listing : children(path));
  const shown = (await loadTree('/w', list)).nodes;
  bench('reload and merge unchanged', async () => {
    const { nodes } = await loadTree('/w', list);
    if (mergeTree(shown, nodes) !== shown) throw new Error('an unchanged tree was replaced');
  }, { iterations: 10 });
});
