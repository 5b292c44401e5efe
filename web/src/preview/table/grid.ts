// Sizes of the table grid: columns from a sample of rows, and the window of rows and columns drawn.
import type { Rows } from './parse';

export const kRowHeight = 32;
export const kRowNumberWidth = 56;
export const kColumnMinWidth = 72;
export const kColumnMaxWidth = 360;
export const kSampleRows = 200;
export const kRowOverscan = 12;
export const kColumnOverscan = 6;

/** Width units of a text: 1 per character, 2 for characters beyond Latin-1 (CJK and the like). */
export function widthUnits(text: string): number {
  let units = 0;
  for (const ch of text) units += ch.codePointAt(0)! > 255 ? 2 : 1;
  return units;
}

export function scaled(size: number, factor: number): number {
  return Math.round(size * factor);
}

export function columnWidth(units: number, factor: number): number {
  return scaled(Math.min(kColumnMaxWidth, Math.max(kColumnMinWidth, units * 7 + 24)), factor);
}

export function columnCount(rows: Rows): number {
  let count = 0;
  for (const row of rows) if (row.length > count) count = row.length;
  return count;
}

/** Each column's width from the widest cell among the first rows (header included). */
export function columnWidths(rows: Rows, count: number, factor: number): number[] {
  const units = new Array<number>(count).fill(0);
  for (const row of rows.slice(0, kSampleRows)) {
    const cells = Math.min(row.length, count);
    for (let i = 0; i < cells; i++) units[i] = Math.max(units[i], widthUnits(row[i]));
  }
  return units.map((u) => columnWidth(u, factor));
}

/** The first and past-the-end index of the items drawn for a viewport over items of fixed size. */
export function visibleRange(offset: number, viewport: number, itemSize: number, count: number, overscan: number) {
  if (count === 0 || itemSize <= 0) return { start: 0, end: 0 };
  const first = Math.floor(offset / itemSize);
  const last = Math.ceil((offset + viewport) / itemSize);
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + overscan) };
}

/** The same over items of varying sizes, given their starting offsets (one more than items). */
export function visibleRangeOf(offsets: number[], offset: number, viewport: number, overscan: number) {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  let first = 0;
  while (first < count && offsets[first + 1] <= offset) first++;
  let last = first;
  while (last < count && offsets[last] < offset + viewport) last++;
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + overscan) };
}

export function prefixOffsets(sizes: number[]): number[] {
  const offsets = [0];
  for (const size of sizes) offsets.push(offsets[offsets.length - 1] + size);
  return offsets;
}
