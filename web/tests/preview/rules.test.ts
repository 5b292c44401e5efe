// The preview's pure rules: what a file is, how code is decoded, how HTML links and Word bullets
// are mended, the zoom arithmetic and the sidebar's stored width.
import { describe, expect, it } from 'vitest';
import { decodeCodeText } from '../../src/preview/decode';
import { isArchiveName, langOf, previewKindOf } from '../../src/preview/fileKinds';
import { artifactId, reportedExtension, statFingerprint } from '../../src/preview/fingerprint';
import { rewriteHtmlLinks } from '../../src/preview/htmlLinks';
import { parseStoredWidth, readSidebarWidth } from '../../src/preview/sidebarLayout';
import { dropIndex } from '../../src/preview/TabStrip';
import { replaceBulletGlyphs } from '../../src/preview/wordBullets';
import { canvasPixelFactor, fitPercent, htmlFrameBox, megabytesText, pdfScale, wordZoom } from '../../src/preview/zoom';
import type { FileStat } from '../../src/bridge';

describe('preview kind by file name', () => {
  const cases: [string, string][] = [
    ['Makefile', 'code'],
    ['Dockerfile', 'code'],
    ['/w/.env', 'code'],
    ['notes.txt', 'code'],
    ['src/main.rs', 'code'],
    ['logo.svg', 'code'],
    ['C:\\work\\Jenkinsfile', 'code'],
    ['README', 'other'],
    ['photo.png', 'other'],
    ['archive.zip', 'other'],
    ['Report.MD', 'markdown'],
    ['notes.mkd', 'code'],
    [' page.HTM ', 'html'],
    ['/w/Scan.PDF', 'pdf'],
    ['letter.docx', 'docx'],
    ['deck.pptx', 'pptx'],
    ['x.TSV', 'csv'],
    ['x.XLS', 'spreadsheet'],
    ['book.xlsx', 'spreadsheet'],
    ['data.JSON', 'code'],
  ];
  for (const [path, kind] of cases) it(`${JSON.stringify(path)} is ${kind}`, () => expect(previewKindOf(path)).toBe(kind));

  it('archives and the tree language tag', () => {
    expect(['a.tar.gz', 'b.TGZ', 'c.zst', 'd.7z'].map(isArchiveName)).toEqual([true, true, true, true]);
    expect(['a.gzip', 'tar', 'x.pdf'].map(isArchiveName)).toEqual([false, false, false]);
    expect(['Main.RS', 'Makefile', 'a.b.C'].map(langOf)).toEqual(['rs', 'makefile', 'c']);
  });
});

describe('decoding code', () => {
  const utf16 = (text: string, le: boolean) => {
    const out = [le ? 0xff : 0xfe, le ? 0xfe : 0xff];
    for (const ch of text) {
      const c = ch.charCodeAt(0);
      out.push(...(le ? [c & 0xff, c >> 8] : [c >> 8, c & 0xff]));
    }
    return new Uint8Array(out);
  };
  const late = new Uint8Array(8193).fill(0x61);
  late[8192] = 0;
  const early = new Uint8Array(100).fill(0x61);
  early[8191 % 100] = 0;
  const withReplacements = (n: number) => new TextEncoder().encode('\ufffd'.repeat(n) + 'a'.repeat(500 - n));
  const cases: [string, Uint8Array, string | null][] = [
    ['UTF-16 LE with its mark', utf16('héllo 世界', true), 'héllo 世界'],
    ['UTF-16 BE with its mark', utf16('héllo 世界', false), 'héllo 世界'],
    ['a zero byte in the first 8 KiB', early, 'binary file'],
    ['a zero byte after 8 KiB', late, null],
    ['500 characters with 8 replacements', withReplacements(8), null],
    ['500 characters with 9 replacements', withReplacements(9), 'unsupported encoding'],
    ['an empty file', new Uint8Array(), ''],
  ];
  for (const [name, bytes, expected] of cases) {
    it(name, () => {
      const decoded = decodeCodeText(bytes);
      if (expected === 'binary file' || expected === 'unsupported encoding') expect(decoded).toEqual({ ok: false, reason: expected });
      else {
        expect(decoded.ok).toBe(true);
        if (expected !== null && decoded.ok) expect(decoded.text).toBe(expected);
      }
    });
  }
});

describe('HTML link rewrite', () => {
  const cases: [string, string, Record<string, string | null>][] = [
    ['an anchor gets the srcdoc prefix and loses its target', '<a href="#a" target="_blank">x</a>', { href: 'about:srcdoc#a', target: null }],
    ['a web link stays', '<a href="HTTPS://x.example/">x</a><a href="#b">y</a>', { href: 'HTTPS://x.example/' }],
    ['a mail link is disabled', '<a href="mailto:a@b.c">x</a>', { href: null, 'data-disabled-href': 'mailto:a@b.c' }],
    ['a relative link is disabled', '<a href="page2.html">x</a>', { href: null, 'data-disabled-href': 'page2.html' }],
    ['a script link is disabled', '<a href="javascript:alert(1)">x</a>', { href: null, 'data-disabled-href': 'javascript:alert(1)' }],
  ];
  for (const [name, html, attributes] of cases) {
    it(name, () => {
      const link = new DOMParser().parseFromString(rewriteHtmlLinks(html), 'text/html').querySelector('a')!;
      for (const [attribute, value] of Object.entries(attributes)) expect(link.getAttribute(attribute)).toBe(value);
    });
  }
  it('returns a page without changed links byte for byte', () => {
    const page = '<html><body><a href="https://x">x</a>\n<p>  spaced  </p></body></html>';
    expect(rewriteHtmlLinks(page)).toBe(page);
  });
});

describe('zoom arithmetic', () => {
  it('fits PDF pages and Word documents to the pane', () => {
    expect(pdfScale('fit', 680, 600)).toBe(1);
    expect(pdfScale('fit', 50, 600)).toBe(0.1);
    expect(pdfScale(150, 680, 600)).toBe(1.5);
    expect(fitPercent(680, 800)).toBe(75);
    expect(fitPercent(80, 800)).toBeNull();
    expect(wordZoom('fit', 480, 800)).toBe(0.5);
    expect(wordZoom('fit', 480, 0)).toBe(1);
    expect(wordZoom(75, 480, 800)).toBe(0.75);
  });
  it('draws at whole device pixels between 1 and 3', () => {
    expect([1, 1.5, 2, 4].map(canvasPixelFactor)).toEqual([1, 2, 2, 3]);
  });
  it('enlarges a scaled HTML frame by the inverse factor', () => {
    expect(([25, 50, 75, 150, 100, 'fit'] as const).map(htmlFrameBox)).toEqual(['400%', '200%', '133.333333%', '66.666667%', null, null]);
  });
  it('rounds the too-large size up to one decimal', () => {
    expect(megabytesText(150.04 * 1048576)).toBe('150.1');
    expect(megabytesText(150 * 1048576)).toBe('150');
  });
});

describe('Word bullets', () => {
  const cases: [string, string | null][] = [
    ['"\uf0b7"', '"•"'],
    ['"\uf0a7"', '"▪"'],
    ['"\uf0e0"', '"•"'],
    ['"\uf0fc "', '"✓ "'],
    ['"-"', null],
  ];
  for (const [content, expected] of cases) it(`${JSON.stringify(content)}`, () => expect(replaceBulletGlyphs(content)).toBe(expected));
});

describe('stored sidebar width', () => {
  const cases: [string | null, number][] = [
    ['900', 640],
    ['100', 250],
    ['320', 320],
    ['abc', 250],
    ['0', 250],
    ['-5', 250],
    [null, 250],
  ];
  for (const [text, width] of cases) it(`${JSON.stringify(text)} gives ${width}`, () => expect(parseStoredWidth(text)).toBe(width));
  it('falls back when the store throws', () => {
    expect(readSidebarWidth({ getItem: () => { throw new Error('denied'); } })).toBe(250);
  });
});

describe('file fingerprints and report ids', () => {
  const stat = (size: number, mtime = 1, ino = 7): FileStat =>
    ({ isFile: true, isDirectory: false, isSymlink: false, size, mtime, atime: 0, birthtime: null, readonly: false, mode: 0, uid: 0, gid: 0, ino, dev: 3 });
  it('changes with size, time or identity, and marks large tables without reading them', () => {
    const base = statFingerprint('/w/a.txt', stat(10));
    expect(statFingerprint('/w/a.txt', stat(10))).toBe(base);
    expect(new Set([base, statFingerprint('/w/a.txt', stat(11)), statFingerprint('/w/a.txt', stat(10, 2)), statFingerprint('/w/a.txt', stat(10, 1, 8))]).size).toBe(4);
    expect(statFingerprint('/w/t.CSV', stat(104_857_601))).toBe('too-large:104857601');
    expect(statFingerprint('/w/t.csv', stat(104_857_600))).not.toMatch(/^too-large/);
    expect(statFingerprint('/w/v.mp4', stat(104_857_601))).not.toMatch(/^too-large/);
  });
  it('names artifacts by the FNV-1a hash of the trimmed path', () => {
    expect(artifactId('')).toBe((0x811c9dc5).toString(36));
    expect(artifactId(' a ')).toBe((0xe40c292c).toString(36));
    expect(['/w/A.PDF', '/w/Makefile', '/w/x.'].map(reportedExtension)).toEqual(['pdf', 'unknown', 'unknown']);
  });
});

describe('tab drop position', () => {
  // Three tabs with midpoints at 50, 150 and 250.
  const mids = [50, 150, 250];
  const cases: [number, number, number][] = [
    [10, 2, 0],
    [160, 0, 1],
    [400, 0, 2],
    [100, 1, 1],
    [400, 2, 2],
  ];
  for (const [x, dragged, target] of cases) it(`x ${x} dragging ${dragged} lands at ${target}`, () => expect(dropIndex(mids, x, dragged)).toBe(target));
});
