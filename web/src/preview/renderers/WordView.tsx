// Word documents, rendered by the page into a frame that runs no script of its own.
import { bindFrameLinks } from '../htmlLinks';
import { kFailureTexts, kWordFrameTitle } from '../texts';
import { mendWordBullets } from '../wordBullets';
import { DocumentFrame } from './DocumentFrame';
import type { RendererProps } from './types';

const kFrameStyle = `
html, body { margin: 0; height: 100%; }
html { overflow: auto; scrollbar-width: none; }
html::-webkit-scrollbar { display: none; }
body { background: transparent; }
.docx-outer { box-sizing: border-box; width: max-content; min-width: 100%; min-height: 100%; padding: 40px; }
.docx-wrapper { background: transparent !important; padding: 0 !important; display: flex; flex-direction: column; align-items: center; }
.docx-wrapper > section.docx { box-shadow: 0 1px 4px rgba(15, 23, 42, 0.12); margin: 0 0 16px 0 !important; }
.docx-wrapper > section.docx:last-child { margin-bottom: 0 !important; }
`;

/** The widest rendered page: its declared width (pt or px), else its laid-out width. */
function contentWidth(doc: Document): number {
  let widest = 0;
  for (const section of Array.from(doc.querySelectorAll<HTMLElement>('section.docx'))) {
    const declared = section.style.width;
    let width = 0;
    if (declared.endsWith('pt')) width = (parseFloat(declared) * 96) / 72;
    else if (declared.endsWith('px')) width = parseFloat(declared);
    if (!(width > 0)) width = section.getBoundingClientRect().width;
    widest = Math.max(widest, width);
  }
  return widest;
}

async function renderWord(doc: Document, bytes: Uint8Array, isCurrent: () => boolean): Promise<number> {
  const docx = await import('docx-preview');
  if (!isCurrent()) return 0;
  doc.body.replaceChildren();
  const outer = doc.createElement('div');
  outer.className = 'docx-outer';
  const mount = doc.createElement('div');
  mount.className = 'docx-preview-mount';
  outer.append(mount);
  doc.body.append(outer);
  await docx.renderAsync(bytes, mount, doc.head, {
    inWrapper: true,
    ignoreWidth: false,
    ignoreHeight: false,
    ignoreFonts: false,
    breakPages: true,
    ignoreLastRenderedPageBreak: false,
    renderHeaders: true,
    renderFooters: true,
    renderFootnotes: true,
    renderEndnotes: true,
    experimental: true,
  });
  if (!isCurrent()) return 0;
  // The renderer empties its style container first; the frame's own sheet goes in after it.
  const style = doc.createElement('style');
  style.textContent = kFrameStyle;
  doc.head.append(style);
  mendWordBullets(doc);
  return contentWidth(doc);
}

export function WordView(props: RendererProps) {
  return (
    <DocumentFrame
      renderer={props}
      failure={kFailureTexts.docx}
      title={kWordFrameTitle}
      outerSelector=".docx-outer"
      prepare={(doc) => bindFrameLinks(doc, props.onOpenUrl)}
      render={renderWord}
    />
  );
}
