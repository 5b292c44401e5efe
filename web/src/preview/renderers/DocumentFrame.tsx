// The frame that Word documents and presentations are shown in: it runs no script, and its
// content box is scaled to the zoom, reporting what "fit" comes to.
import { createEffect, createSignal, on, onCleanup, Show } from 'solid-js';
import { FailureState, LoadingState } from '../PaneStates';
import { fitPercent, wordZoom } from '../zoom';
import { readBytes, type RendererProps } from './types';

const kFrameMark = 'data-preview-frame';

interface DocumentFrameProps {
  renderer: RendererProps;
  failure: { title: string; text: string };
  title: string;
  /** The box inside the frame that the zoom scales. */
  outerSelector: string;
  /** Called once for the frame's document when it has loaded. */
  prepare?: (doc: Document) => void;
  /**
   * Renders the file's bytes into the frame's document and resolves to the content's unscaled
   * width in CSS pixels; `isCurrent` turns false once a newer load has started.
   */
  render: (doc: Document, bytes: Uint8Array, isCurrent: () => boolean) => Promise<number>;
}

export function DocumentFrame(props: DocumentFrameProps) {
  const [frameDoc, setFrameDoc] = createSignal<Document | null>(null);
  const [state, setState] = createSignal<'loading' | 'shown' | 'failed'>('loading');
  const [paneWidth, setPaneWidth] = createSignal(0);
  const [width, setWidth] = createSignal(0);
  let pane!: HTMLDivElement;

  function onFrameLoad(event: Event) {
    const doc = (event.currentTarget as HTMLIFrameElement).contentDocument;
    if (!doc || doc.documentElement.hasAttribute(kFrameMark)) return;
    doc.documentElement.setAttribute(kFrameMark, '');
    props.prepare?.(doc);
    setFrameDoc(doc);
  }

  createEffect(
    on([() => props.renderer.path, () => props.renderer.refreshKey, frameDoc], ([path, , doc]) => {
      if (!doc) return;
      let current = true;
      onCleanup(() => (current = false));
      setState('loading');
      readBytes(props.renderer.bridge, path)
        .then((bytes) => props.render(doc, bytes, () => current))
        .then((contentWidth) => {
          if (!current) return;
          setWidth(contentWidth);
          setState('shown');
          props.renderer.onResult(true);
        })
        .catch(() => {
          if (!current) return;
          setState('failed');
          props.renderer.onResult(false);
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
    const shown = state() === 'shown';
    const outer = frameDoc()?.querySelector<HTMLElement>(props.outerSelector);
    if (outer && shown) outer.style.zoom = String(wordZoom(props.renderer.zoom, paneWidth(), width()));
    const percent = fitPercent(paneWidth(), width());
    if (percent !== null && shown) props.renderer.onFitPercent?.(percent);
  });

  return (
    <div class="pane-frame-box" ref={pane}>
      <Show when={state() === 'failed'}>
        <FailureState {...props.failure} onOpenExternally={props.renderer.onOpenExternally} />
      </Show>
      <Show when={state() === 'loading'}>
        <div class="pane-overlay">
          <LoadingState />
        </div>
      </Show>
      <iframe
        class="preview-frame word-frame"
        sandbox="allow-same-origin"
        title={props.title}
        srcdoc="<!DOCTYPE html><html><head><meta charset='utf-8'></head><body></body></html>"
        onLoad={onFrameLoad}
        hidden={state() === 'failed'}
      />
    </div>
  );
}

