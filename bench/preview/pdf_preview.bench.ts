// Time to the first page of a 50-page PDF as the preview opens it: the document from its bytes,
// every page's size (the preview reads them all before it shows the column of pages), and the
// first page's drawing operations (drawing itself needs the page's canvas, which Node lacks).
//   web/node_modules/.bin/vitest bench --run --root bench/preview
import { bench, describe } from 'vitest';

// The renderer expects a newer Node than some machines have; the page (WebKit) has this already.
const promises = Promise as unknown as { withResolvers?: () => unknown };
promises.withResolvers ??= () => {
  let resolve: unknown;
  let reject: unknown;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
};
const pdfjs = await import('../../web/node_modules/pdfjs-dist/legacy/build/pdf.mjs');

function pdfBytes(pages: number): Uint8Array {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>'];
  const kids = Array.from({ length: pages }, (_, i) => `${4 + i * 2} 0 R`).join(' ');
  objects.push(`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`);
  objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  for (let i = 0; i < pages; i++) {
    const lines = Array.from({ length: 40 }, (_, l) => `BT /F1 11 Tf 72 ${740 - l * 16} Td (Page ${i + 1} line ${l + 1}: quarterly figures) Tj ET`).join('\n');
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + i * 2} 0 R >>`);
    objects.push(`<< /Length ${lines.length} >>\nstream\n${lines}\nendstream`);
  }
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(out);
}

const pdf = pdfBytes(50);

describe(`PDF of 50 pages (${(pdf.length / 1024).toFixed(0)} KiB)`, () => {
  bench('open, read every page size, first page operations', async () => {
    const task = pdfjs.getDocument({ data: pdf.slice(), verbosity: 0 });
    const doc = await task.promise;
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      page.getViewport({ scale: 1 });
      page.cleanup();
    }
    await (await doc.getPage(1)).getOperatorList();
    await task.destroy();
  }, { iterations: 10 });
});
