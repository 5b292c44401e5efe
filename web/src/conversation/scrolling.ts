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
 * The active anchor (position in `rowTops`, the tops of the anchor rows relative to the list's
 * viewport top): the last one near the end; else the last row at or above min(0.42·viewport, 260)
 * px from the top; else the first.
 */
export function activeAnchor(rowTops: readonly number[], viewportHeight: number, nearEnd: boolean): number {
  if (rowTops.length === 0) return -1;
  if (nearEnd) return rowTops.length - 1;
  const line = Math.min(0.42 * viewportHeight, 260);
  let active = 0;
  rowTops.forEach((top, i) => {
    if (top <= line) active = i;
  });
  return active;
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
