// Where dropped files count: the drop box in the middle of the window.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const kDropBoxWidth = 600;
export const kDropBoxHeight = 300;
export const kDropBoxMargin = 48;

/** The box when the overlay is not on screen: centred, at most 600 px wide and 48 px narrower than the window. */
export function defaultDropZone(windowWidth: number, windowHeight: number): Rect {
  const width = Math.max(0, Math.min(kDropBoxWidth, windowWidth - kDropBoxMargin));
  return { left: (windowWidth - width) / 2, top: (windowHeight - kDropBoxHeight) / 2, width, height: kDropBoxHeight };
}

export const insideRect = (rect: Rect, x: number, y: number) =>
  x >= rect.left && x <= rect.left + rect.width && y >= rect.top && y <= rect.top + rect.height;

/**
 * The drop position in the page's pixels. The GTK shell reports the pointer in logical pixels of the
 * web view already, so the scale is applied only to positions given in physical pixels.
 */
export function toPagePosition(position: { x: number; y: number }, scaleFactor: number, physical: boolean) {
  if (!physical || !(scaleFactor > 0)) return { x: position.x, y: position.y };
  return { x: position.x / scaleFactor, y: position.y / scaleFactor };
}
