// Turns a .pptx file into static HTML: each slide a positioned box holding its text bodies and
// pictures, slides stacked top to bottom. Every text is escaped and pictures become data: URLs of
// checked raster types only, so the result can be shown in a frame that runs no script.
import JSZip from 'jszip';

export interface RenderedPresentation {
  html: string;
  /** Slide width in CSS pixels. */
  width: number;
}

const kEmuPerPx = 9525;
/** Default slide size (10 in × 7.5 in) when the presentation gives none. */
const kDefaultSize = { cx: 9144000, cy: 6858000 };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const px = (emu: number) => Number((emu / kEmuPerPx).toFixed(2));

/** The picture's MIME type from its first bytes; null for anything but the raster formats a page shows. */
export function rasterType(bytes: Uint8Array): string | null {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (starts(0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (starts(0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (starts(0x42, 0x4d)) return 'image/bmp';
  if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50)
    return 'image/webp';
  return null;
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function parseXml(text: string): Document {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length > 0) throw new Error('malformed part');
  return doc;
}

/** Child elements by local name (the namespaces' prefixes vary between writers). */
function kids(el: Element | null | undefined, name: string): Element[] {
  return el ? Array.from(el.children).filter((c) => c.localName === name) : [];
}
const kid = (el: Element | null | undefined, name: string) => kids(el, name)[0] ?? null;
const relId = (el: Element | null, name: string) =>
  el?.getAttributeNS('http://schemas.openxmlformats.org/officeDocument/2006/relationships', name) ?? el?.getAttribute(`r:${name}`) ?? null;

/** Resolves a relationship target against the folder of the part that names it. */
function resolvePart(partPath: string, target: string): string {
  if (target.startsWith('/')) return target.slice(1);
  const parts = partPath.split('/').slice(0, -1);
  for (const seg of target.split('/')) {
    if (seg === '..') parts.pop();
    else if (seg !== '.' && seg !== '') parts.push(seg);
  }
  return parts.join('/');
}

async function readPart(zip: JSZip, path: string): Promise<Document | null> {
  const file = zip.file(path);
  return file ? parseXml(await file.async('string')) : null;
}

/** The part's relationships: id → resolved part path (external targets left out). */
async function readRels(zip: JSZip, partPath: string): Promise<Map<string, { path: string; type: string }>> {
  const slash = partPath.lastIndexOf('/');
  const relsPath = `${partPath.slice(0, slash + 1)}_rels/${partPath.slice(slash + 1)}.rels`;
  const map = new Map<string, { path: string; type: string }>();
  const doc = await readPart(zip, relsPath);
  for (const rel of Array.from(doc?.getElementsByTagName('Relationship') ?? [])) {
    if (rel.getAttribute('TargetMode') === 'External') continue;
    const id = rel.getAttribute('Id');
    const target = rel.getAttribute('Target');
    if (id && target) map.set(id, { path: resolvePart(partPath, target), type: rel.getAttribute('Type') ?? '' });
  }
  return map;
}

interface Box {
  x: number;
  y: number;
  cx: number;
  cy: number;
}

function boxOf(spPr: Element | null): Box | null {
  const xfrm = kid(spPr, 'xfrm');
  const off = kid(xfrm, 'off');
  const ext = kid(xfrm, 'ext');
  if (!off || !ext) return null;
  const n = (el: Element, a: string) => Number(el.getAttribute(a)) || 0;
  return { x: n(off, 'x'), y: n(off, 'y'), cx: n(ext, 'cx'), cy: n(ext, 'cy') };
}

function boxStyle(box: Box): string {
  return `left:${px(box.x)}px;top:${px(box.y)}px;width:${px(box.cx)}px;height:${px(box.cy)}px`;
}

/** Placeholder key ("type:idx") of a shape, for finding its position on the slide's layout. */
function placeholderKey(shape: Element): string | null {
  const ph = shape.getElementsByTagNameNS('*', 'ph')[0];
  if (!ph) return null;
  return `${ph.getAttribute('type') ?? 'body'}:${ph.getAttribute('idx') ?? ''}`;
}

/** Positions of the layout's placeholders, by key and by type alone. */
function layoutBoxes(layout: Document | null): Map<string, Box> {
  const map = new Map<string, Box>();
  for (const sp of Array.from(layout?.getElementsByTagNameNS('*', 'sp') ?? [])) {
    const key = placeholderKey(sp);
    const box = boxOf(kid(sp, 'spPr'));
    if (!key || !box) continue;
    map.set(key, box);
    const type = key.split(':')[0];
    if (!map.has(type)) map.set(type, box);
  }
  return map;
}

const kAlign: Record<string, string> = { ctr: 'center', r: 'right', just: 'justify' };

function runStyle(rPr: Element | null): string {
  if (!rPr) return '';
  const styles: string[] = [];
  if (rPr.getAttribute('b') === '1') styles.push('font-weight:bold');
  if (rPr.getAttribute('i') === '1') styles.push('font-style:italic');
  if (rPr.getAttribute('u') && rPr.getAttribute('u') !== 'none') styles.push('text-decoration:underline');
  const size = Number(rPr.getAttribute('sz'));
  if (size > 0) styles.push(`font-size:${size / 100}pt`);
  const rgb = kid(kid(rPr, 'solidFill'), 'srgbClr')?.getAttribute('val');
  if (rgb && /^[0-9a-fA-F]{6}$/.test(rgb)) styles.push(`color:#${rgb}`);
  return styles.join(';');
}

function textBody(txBody: Element): string {
  const paragraphs = kids(txBody, 'p').map((p) => {
    const align = kAlign[kid(p, 'pPr')?.getAttribute('algn') ?? ''];
    const runs = Array.from(p.children)
      .map((r) => {
        if (r.localName === 'br') return '<br>';
        if (r.localName !== 'r' && r.localName !== 'fld') return '';
        const style = runStyle(kid(r, 'rPr'));
        const text = escapeHtml(kid(r, 't')?.textContent ?? '');
        return style ? `<span style="${style}">${text}</span>` : `<span>${text}</span>`;
      })
      .join('');
    return `<p${align ? ` style="text-align:${align}"` : ''}>${runs || '<br>'}</p>`;
  });
  return paragraphs.join('');
}

async function picture(zip: JSZip, pic: Element, rels: Map<string, { path: string }>, box: Box): Promise<string> {
  const embed = relId(kid(kid(pic, 'blipFill'), 'blip'), 'embed');
  const target = embed ? rels.get(embed) : undefined;
  const file = target ? zip.file(target.path) : null;
  if (!file) return '';
  const bytes = await file.async('uint8array');
  const type = rasterType(bytes);
  if (!type) return '';
  return `<img class="pptx-pic" alt="" style="${boxStyle(box)}" src="data:${type};base64,${base64(bytes)}">`;
}

async function slideHtml(zip: JSZip, slidePath: string, size: { cx: number; cy: number }): Promise<string> {
  const doc = await readPart(zip, slidePath);
  if (!doc) throw new Error(`missing slide ${slidePath}`);
  const rels = await readRels(zip, slidePath);
  const layoutRel = [...rels.values()].find((r) => r.type.endsWith('/slideLayout'));
  const layout = layoutRel ? layoutBoxes(await readPart(zip, layoutRel.path)) : new Map<string, Box>();
  const tree = doc.getElementsByTagNameNS('*', 'spTree')[0];
  const items: string[] = [];
  const walk = async (parent: Element | null) => {
    for (const el of Array.from(parent?.children ?? [])) {
      if (el.localName === 'grpSp') {
        await walk(el);
      } else if (el.localName === 'sp') {
        const txBody = kid(el, 'txBody');
        if (!txBody) continue;
        const key = placeholderKey(el);
        const box =
          boxOf(kid(el, 'spPr')) ?? (key ? (layout.get(key) ?? layout.get(key.split(':')[0])) : undefined) ?? { x: 0, y: 0, ...size };
        items.push(`<div class="pptx-text" style="${boxStyle(box)}">${textBody(txBody)}</div>`);
      } else if (el.localName === 'pic') {
        const box = boxOf(kid(el, 'spPr'));
        if (box) items.push(await picture(zip, el, rels, box));
      }
    }
  };
  await walk(tree);
  return `<section class="pptx-slide" style="width:${px(size.cx)}px;height:${px(size.cy)}px">${items.join('')}</section>`;
}

/** Reads the presentation and builds its HTML; throws on a file that is not a readable presentation. */
export async function renderPresentation(bytes: Uint8Array): Promise<RenderedPresentation> {
  const zip = await JSZip.loadAsync(bytes);
  const mainPath = 'ppt/presentation.xml';
  const main = await readPart(zip, mainPath);
  if (!main) throw new Error('not a presentation');
  const sldSz = main.getElementsByTagNameNS('*', 'sldSz')[0];
  const size = {
    cx: Number(sldSz?.getAttribute('cx')) || kDefaultSize.cx,
    cy: Number(sldSz?.getAttribute('cy')) || kDefaultSize.cy,
  };
  const rels = await readRels(zip, mainPath);
  const slides: string[] = [];
  for (const sldId of Array.from(main.getElementsByTagNameNS('*', 'sldId'))) {
    const id = relId(sldId, 'id');
    const target = id ? rels.get(id) : undefined;
    if (target) slides.push(await slideHtml(zip, target.path, size));
  }
  return { html: `<div class="pptx-outer">${slides.join('')}</div>`, width: px(size.cx) };
}
