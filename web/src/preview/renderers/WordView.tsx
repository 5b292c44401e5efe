// Word documents, rendered by the page into a frame that runs no script of its own.
import { createEffect, createSignal, on, onCleanup, Show } from 'solid-js';
import { bindFrameLinks } from '../htmlLinks';
import { FailureState, LoadingState } from '../PaneStates';
import { kFailureTexts, kWordFrameTitle } from '../texts';
import { mendWordBullets } from '../wordBullets';
import { fitPercent, wordZoom } from '../zoom';
import { readBytes, type RendererProps } from './types';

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

const kFrameMark = 'data-preview-frame';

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

export function WordView(props: RendererProps) {
  const [frameDoc, setFrameDoc] = createSignal<Document | null>(null);
  const [state, setState] = createSignal<'loading' | 'shown' | 'failed'>('loading');
  const [paneWidth, setPaneWidth] = createSignal(0);
  const [width, setWidth] = createSignal(0);
  let pane!: HTMLDivElement;

  function onFrameLoad(event: Event) {
    const doc = (event.currentTarget as HTMLIFrameElement).contentDocument;
    if (!doc || doc.documentElement.hasAttribute(kFrameMark)) return;
    doc.documentElement.setAttribute(kFrameMark, '');
    bindFrameLinks(doc, props.onOpenUrl);
    setFrameDoc(doc);
  }

  createEffect(
    on([() => props.path, () => props.refreshKey, frameDoc], ([path, , doc]) => {
      if (!doc) return;
      let current = true;
      onCleanup(() => (current = false));
      setState('loading');
      Promise.all([import('docx-preview'), readBytes(props.bridge, path)])
        .then(async ([docx, bytes]) => {
          if (!current) return;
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
          if (!current) return;
          // The renderer empties its style container first; the frame's own sheet goes in after it.
          const style = doc.createElement('style');
          style.textContent = kFrameStyle;
          doc.head.append(style);
          mendWordBullets(doc);
          setWidth(contentWidth(doc));
          setState('shown');
          props.onResult(true);
        })
        .catch(() => {
          if (!current) return;
          setState('failed');
          props.onResult(false);
        });
    }),
  );

  createEffect(() => {
    if (!pane) return;
    const measure = () => setPaneWidth(pane.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(pane);
    onCleanup(() => observer.disconnect());
  });
  createEffect(() => {
    const outer = frameDoc()?.querySelector<HTMLElement>('.docx-outer');
    if (outer && state() === 'shown') outer.style.zoom = String(wordZoom(props.zoom, paneWidth(), width()));
    const percent = fitPercent(paneWidth(), width());
    if (percent !== null && state() === 'shown') props.onFitPercent?.(percent);
  });

  return (
    <div class="pane-frame-box" ref={pane}>
      <Show when={state() === 'failed'}>
        <FailureState {...kFailureTexts.docx} onOpenExternally={props.onOpenExternally} />
      </Show>
      <Show when={state() === 'loading'}>
        <div class="pane-overlay">
          <LoadingState />
        </div>
      </Show>
      <iframe
        class="preview-frame word-frame"
        sandbox="allow-same-origin"
        title={kWordFrameTitle}
        srcdoc="<!DOCTYPE html><html><head><meta charset='utf-8'></head><body></body></html>"
        onLoad={onFrameLoad}
        hidden={state() === 'failed'}
      />
    </div>
  );
}
