// Presentations, built into static HTML by the page and shown in a frame that runs no script.
import { kFailureTexts, kPresentationFrameTitle } from '../texts';
import { DocumentFrame } from './DocumentFrame';
import type { RendererProps } from './types';

const kFrameStyle = `
html, body { margin: 0; height: 100%; }
html { overflow: auto; scrollbar-width: none; }
html::-webkit-scrollbar { display: none; }
body { background: transparent; font-family: sans-serif; }
.pptx-outer { box-sizing: border-box; width: max-content; min-width: 100%; min-height: 100%; padding: 40px;
  display: flex; flex-direction: column; align-items: center; gap: 16px; }
.pptx-slide { position: relative; flex: none; overflow: hidden; background: #fff; box-shadow: 0 1px 4px rgba(15, 23, 42, 0.12); }
.pptx-text, .pptx-pic { position: absolute; box-sizing: border-box; }
.pptx-text { padding: 4px 10px; font-size: 18pt; line-height: 1.2; color: #000; overflow-wrap: break-word; }
.pptx-text p { margin: 0; }
`;

function prepare(doc: Document) {
  const style = doc.createElement('style');
  style.textContent = kFrameStyle;
  doc.head.append(style);
}

async function renderSlides(doc: Document, bytes: Uint8Array, isCurrent: () => boolean): Promise<number> {
  const { renderPresentation } = await import('../presentation');
  const rendered = await renderPresentation(bytes);
  if (isCurrent()) doc.body.innerHTML = rendered.html;
  return rendered.width;
}

export function PresentationView(props: RendererProps) {
  return (
    <DocumentFrame
      renderer={props}
      failure={kFailureTexts.pptx}
      title={kPresentationFrameTitle}
      outerSelector=".pptx-outer"
      prepare={prepare}
      render={renderSlides}
    />
  );
}
