// PDF documents: every page's size is read first, then pages are drawn as they come near the
// visible area, at most three device pixels per CSS pixel. The pinned renderer compiles no code
// from documents (it has no eval path at all), so a crafted font cannot run script in the page.
import { createEffect, createSignal, For, on, onCleanup, Show } from 'solid-js';
import { FailureState, LoadingState } from '../PaneStates';
import { kFailureTexts, kPdfPageFailed, kPdfPageLabel } from '../texts';
import { canvasPixelFactor, fitPercent, pdfScale } from '../zoom';
import { readBytes, type RendererProps } from './types';

type PdfJs = typeof import('pdfjs-dist');
type PdfDocument = Awaited<ReturnType<PdfJs['getDocument']>['promise']>;

let pdfjsModule: Promise<PdfJs> | null = null;
function loadPdfJs(): Promise<PdfJs> {
  pdfjsModule ??= Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]).then(([pdfjs, worker]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
    return pdfjs;
  });
  return pdfjsModule;
}

interface PageSize {
  width: number;
  height: number;
}

const kMissingPage: PageSize = { width: 1, height: 240 };
const kPageGap = 40;

export function PdfView(props: RendererProps) {
  const [doc, setDoc] = createSignal<PdfDocument | null>(null);
  const [sizes, setSizes] = createSignal<PageSize[]>([]);
  const [failed, setFailed] = createSignal(false);
  const [paneWidth, setPaneWidth] = createSignal(0);
  const [pixelRatio, setPixelRatio] = createSignal(window.devicePixelRatio || 1);
  let pane: HTMLDivElement | undefined;
  // The reading position survives a reload of the same file.
  let position = { path: '', top: 0, left: 0 };

  createEffect(
    on([() => props.path, () => props.refreshKey], ([path]) => {
      let current = true;
      let task: ReturnType<PdfJs['getDocument']> | null = null;
      position = pane && position.path === path ? { path, top: pane.scrollTop, left: pane.scrollLeft } : { path, top: 0, left: 0 };
      setDoc(null);
      setFailed(false);
      onCleanup(() => {
        current = false;
        void task?.destroy();
      });
      Promise.all([loadPdfJs(), readBytes(props.bridge, path)])
        .then(async ([pdfjs, bytes]) => {
          if (!current) return;
          task = pdfjs.getDocument({ data: bytes, cMapUrl: '/cmaps/', cMapPacked: true, standardFontDataUrl: '/standard_fonts/' });
          const opened = await task.promise;
          if (!current) return;
          const list: PageSize[] = [];
          for (let n = 1; n <= opened.numPages; n++) {
            const page = await opened.getPage(n);
            const viewport = page.getViewport({ scale: 1 });
            list.push({ width: viewport.width, height: viewport.height });
            page.cleanup();
            if (!current) return;
          }
          setSizes(list);
          setDoc(opened);
          const { top, left } = position;
          requestAnimationFrame(() => pane?.scrollTo({ top, left }));
          props.onResult(true);
        })
        .catch(() => {
          if (!current) return;
          setFailed(true);
          props.onResult(false);
        });
    }),
  );

  const measure = () => {
    setPaneWidth(pane?.clientWidth ?? 0);
    setPixelRatio(window.devicePixelRatio || 1);
  };
  createEffect(() => {
    if (!doc() || !pane) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(pane);
    onCleanup(() => observer.disconnect());
  });

  const firstWidth = () => sizes()[0]?.width ?? 0;
  const scale = () => pdfScale(props.zoom, paneWidth(), firstWidth() || 1);
  createEffect(() => {
    const percent = fitPercent(paneWidth(), firstWidth());
    if (percent !== null) props.onFitPercent?.(percent);
  });

  // Panning with the primary button.
  let pan: { x: number; y: number; left: number; top: number; id: number } | null = null;
  const [panning, setPanning] = createSignal(false);
  function onPointerDown(event: PointerEvent) {
    if (event.button !== 0 || !pane) return;
    pane.setPointerCapture(event.pointerId);
    pan = { x: event.clientX, y: event.clientY, left: pane.scrollLeft, top: pane.scrollTop, id: event.pointerId };
    setPanning(true);
  }
  function onPointerMove(event: PointerEvent) {
    if (!pan || !pane || event.pointerId !== pan.id) return;
    pane.scrollLeft = pan.left - (event.clientX - pan.x);
    pane.scrollTop = pan.top - (event.clientY - pan.y);
  }
  function endPan() {
    pan = null;
    setPanning(false);
  }

  return (
    <Show when={doc()} fallback={failed() ? <FailureState {...kFailureTexts.pdf} onOpenExternally={props.onOpenExternally} /> : <LoadingState />}>
      <div
        class="pane-scroll pdf-pane"
        classList={{ panning: panning() }}
        ref={pane}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endPan}
        onPointerCancel={endPan}
      >
        <div class="pdf-pages" style={{ padding: `${kPageGap}px` }}>
          <For each={sizes()}>
            {(size, index) => (
              <PdfPage doc={doc()!} number={index() + 1} size={size} scale={scale()} pixelFactor={canvasPixelFactor(pixelRatio())} root={pane!} />
            )}
          </For>
        </div>
      </div>
    </Show>
  );
}

function PdfPage(props: { doc: PdfDocument; number: number; size: PageSize; scale: number; pixelFactor: number; root: HTMLElement }) {
  const [near, setNear] = createSignal(typeof IntersectionObserver === 'undefined');
  const [failed, setFailed] = createSignal(false);
  let box!: HTMLDivElement;
  let canvas!: HTMLCanvasElement;

  createEffect(() => {
    if (near() || !box) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { root: props.root, rootMargin: '600px 0px' },
    );
    observer.observe(box);
    onCleanup(() => observer.disconnect());
  });

  createEffect(() => {
    if (!near()) return;
    const { doc, number, scale, pixelFactor } = props;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    let current = true;
    onCleanup(() => {
      current = false;
      task?.cancel();
    });
    void doc
      .getPage(number)
      .then((page) => {
        if (!current) return;
        const viewport = page.getViewport({ scale });
        canvas.width = Math.ceil(viewport.width * pixelFactor);
        canvas.height = Math.ceil(viewport.height * pixelFactor);
        canvas.style.width = `${viewport.width}px`;
        canvas.style.height = `${viewport.height}px`;
        task = page.render({ canvas, viewport, transform: pixelFactor === 1 ? undefined : [pixelFactor, 0, 0, pixelFactor, 0, 0] });
        return task.promise;
      })
      .then(
        () => current && setFailed(false),
        (error: unknown) => {
          if (current && (error as { name?: string })?.name !== 'RenderingCancelledException') setFailed(true);
        },
      );
  });

  const width = () => (props.size.width || kMissingPage.width) * props.scale;
  const height = () => (props.size.height || kMissingPage.height) * props.scale;
  return (
    <div class="pdf-page" ref={box} aria-label={kPdfPageLabel(props.number)} style={{ width: `${width()}px`, height: `${height()}px` }}>
      <Show when={!failed()} fallback={<div class="pdf-page-failed">{kPdfPageFailed}</div>}>
        <canvas ref={canvas} />
      </Show>
    </div>
  );
}
