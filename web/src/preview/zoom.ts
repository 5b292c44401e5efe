// Zoom levels and the arithmetic of fitting documents to the pane.

export type Zoom = 25 | 50 | 75 | 100 | 150 | 'fit';
export const kZoomLevels: Zoom[] = [25, 50, 75, 100, 150];

/** The pane's horizontal margin around fitted content. */
export const kFitMargin = 80;

export function zoomFactor(zoom: Zoom): number {
  return zoom === 'fit' ? 1 : zoom / 100;
}

/** The scale of a PDF page: fitted to the pane's width, or the zoom. */
export function pdfScale(zoom: Zoom, paneWidth: number, pageWidth: number): number {
  if (zoom !== 'fit') return zoom / 100;
  const available = Math.max(1, paneWidth - kFitMargin);
  return Math.max(0.1, available / pageWidth);
}

/** The percentage "fit" comes to, or null while the pane is too narrow to tell. */
export function fitPercent(paneWidth: number, contentWidth: number): number | null {
  if (paneWidth <= kFitMargin || !(contentWidth > 0)) return null;
  return Math.round(((paneWidth - kFitMargin) / contentWidth) * 100);
}

/** Device pixels per CSS pixel of a drawn page: whole, at least 1 and at most 3. */
export function canvasPixelFactor(devicePixelRatio: number): number {
  return Math.min(3, Math.max(1, Math.ceil(devicePixelRatio)));
}

/** The box of a scaled HTML frame, in percent of the pane, so that it still fills it. */
export function htmlFrameBox(zoom: Zoom): string | null {
  if (zoom === 'fit' || zoom === 100) return null;
  return `${Number((10000 / zoom).toFixed(6))}%`;
}

/** The CSS zoom of a Word document's box. */
export function wordZoom(zoom: Zoom, paneWidth: number, contentWidth: number): number {
  if (zoom !== 'fit') return zoom / 100;
  if (!(contentWidth > 0) || paneWidth <= kFitMargin) return 1;
  return Math.max(0.1, (paneWidth - kFitMargin) / contentWidth);
}

/** Megabytes of a size as the too-large text shows them: rounded up to one decimal, no ".0". */
export function megabytesText(bytes: number): string {
  return String(Math.ceil((bytes / 1048576) * 10) / 10);
}
