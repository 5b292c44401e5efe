// The arithmetic of the message list's scrolling: when it counts as at its end, which user message
// is the current anchor, and how long and along which curve a smooth scroll runs.

export const kNearEndPx = 100;
export const kScrollableSlackPx = 1;
export const kAnchorTopOffsetPx = 32;
export const kOwnScrollWindowMs = 600;
export const kToggleQuietMs = 300;

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

export const distanceToEnd = (m: ScrollMetrics) => m.scrollHeight - m.clientHeight - m.scrollTop;
export const isNearEnd = (m: ScrollMetrics) => distanceToEnd(m) <= kNearEndPx;
export const isScrollable = (m: ScrollMetrics) => m.scrollHeight - m.clientHeight > kScrollableSlackPx;

/** Duration of a smooth scroll over `distance` px: min(480, 240 + 0.18·d) ms. */
export const smoothScrollDuration = (distance: number) => Math.min(480, 240 + 0.18 * Math.abs(distance));

/** Ease-out quartic: 1 − (1 − t)^4. */
export const easeOutQuart = (t: number) => 1 - (1 - Math.min(1, Math.max(0, t))) ** 4;

/**
 * The active anchor (position among `count` anchor rows whose tops, relative to the list's
 * viewport top, `topAt` gives in increasing order): the last one near the end; else the last row
 * at or above min(0.42·viewport, 260) px from the top; else the first. Binary search, so a long
 * conversation costs a few layout reads.
 */
export function activeAnchor(count: number, topAt: (index: number) => number, viewportHeight: number, nearEnd: boolean): number {
  if (count === 0) return -1;
  if (nearEnd) return count - 1;
  const line = Math.min(0.42 * viewportHeight, 260);
  let low = 0;
  let high = count - 1;
  let found = 0;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (topAt(middle) <= line) {
      found = middle;
      low = middle + 1;
    } else high = middle - 1;
  }
  return found;
}

/** The scroll position that puts a row 32 px below the list's top, within the scroll range. */
export function anchorScrollTarget(rowOffsetTop: number, m: ScrollMetrics): number {
  const max = Math.max(0, m.scrollHeight - m.clientHeight);
  return Math.min(max, Math.max(0, rowOffsetTop - kAnchorTopOffsetPx));
}

/** The distance a wheel event asks for, in pixels (line units × 16, page units × the height). */
export function wheelPixels(deltaY: number, deltaMode: number, pageHeight: number): number {
  if (deltaMode === 1) return deltaY * 16;
  if (deltaMode === 2) return deltaY * pageHeight;
  return deltaY;
}
