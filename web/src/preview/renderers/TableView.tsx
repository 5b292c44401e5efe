// CSV files and workbooks as a grid that draws only the rows and columns in view.
import { createEffect, createMemo, createSignal, For, on, onCleanup, Show } from 'solid-js';
import type { TableKind } from '../fileKinds';
import { FailureState, LoadingState, TooLargeState } from '../PaneStates';
import { createTableLoader, TablePreviewSizeLimitError } from '../table/loader';
import type { Rows } from '../table/parse';
import {
  columnCount,
  columnWidths,
  kColumnOverscan,
  kRowHeight,
  kRowNumberWidth,
  kRowOverscan,
  prefixOffsets,
  scaled,
  visibleRange,
  visibleRangeOf,
} from '../table/grid';
import type { WorkerLike } from '../table/document';
import { kFailureTexts, kLoading, kTableEmpty } from '../texts';
import { zoomFactor } from '../zoom';
import type { RendererProps } from './types';

const createTableWorker = () =>
  new Worker(new URL('../table/tablePreview.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;

export function TableView(props: RendererProps & { kind: TableKind }) {
  const loader = createTableLoader({ bridge: props.bridge, kind: props.kind, createWorker: createTableWorker });
  const [rows, setRows] = createSignal<Rows | null>(null);
  const [sheets, setSheets] = createSignal<string[]>([]);
  const [sheet, setSheet] = createSignal<string>('');
  const [loading, setLoading] = createSignal(true);
  const [error, setError] = createSignal<'failed' | { size: number } | null>(null);
  let current: AbortController | null = null;
  let table: Awaited<ReturnType<typeof loader.load>> | null = null;

  createEffect(
    on([() => props.path, () => props.refreshKey], ([path], previous) => {
      current?.abort();
      const control = (current = new AbortController());
      const samePath = !!previous && previous[0] === path;
      if (!samePath) setRows(null);
      setLoading(true);
      void (async () => {
        try {
          const doc = await loader.load(path, control.signal);
          table = doc;
          const shown = samePath && doc.sheetNames.includes(sheet()) ? sheet() : (doc.sheetNames[0] ?? '');
          const loaded = await doc.getRows(shown, control.signal);
          if (control.signal.aborted) return;
          setSheets(doc.sheetNames);
          setSheet(shown);
          setRows(loaded);
          setError(null);
          setLoading(false);
          props.onResult(true);
        } catch (reason) {
          if (control.signal.aborted) return;
          setLoading(false);
          if (reason instanceof TablePreviewSizeLimitError) {
            setError({ size: reason.size });
            props.onResult('too-large');
          } else {
            loader.clear();
            setError('failed');
            props.onResult(false);
          }
        }
      })();
    }),
  );
  onCleanup(() => {
    current?.abort();
    loader.clear();
  });

  async function chooseSheet(name: string) {
    if (loading() || name === sheet() || !table) return;
    current?.abort();
    const control = (current = new AbortController());
    setLoading(true);
    try {
      const loaded = await table.getRows(name, control.signal);
      if (control.signal.aborted) return;
      setSheet(name);
      setRows(loaded);
      setLoading(false);
    } catch {
      if (control.signal.aborted) return;
      loader.clear();
      setLoading(false);
      setError('failed');
      props.onResult(false);
    }
  }

  const failure = props.kind === 'csv' ? kFailureTexts.csv : kFailureTexts.spreadsheet;
  return (
    <Show
      when={!error()}
      fallback={
        error() === 'failed' ? (
          <FailureState {...failure} onOpenExternally={props.onOpenExternally} />
        ) : (
          <TooLargeState size={(error() as { size: number }).size} onOpenExternally={props.onOpenExternally} />
        )
      }
    >
      <Show when={rows()} fallback={<LoadingState />}>
        <div class="table-view">
          <TableGrid rows={rows()!} header={props.kind === 'csv'} factor={zoomFactor(props.zoom)} busy={loading()} />
          <Show when={props.kind === 'spreadsheet' && sheets().length > 1}>
            <div class="sheet-tabs" role="tablist">
              <For each={sheets()}>
                {(name) => (
                  <button
                    type="button"
                    role="tab"
                    class="sheet-tab"
                    aria-selected={name === sheet()}
                    title={name}
                    disabled={loading()}
                    onClick={() => void chooseSheet(name)}
                  >
                    {name}
                  </button>
                )}
              </For>
            </div>
          </Show>
        </div>
      </Show>
    </Show>
  );
}

export function TableGrid(props: { rows: Rows; header: boolean; factor: number; busy: boolean }) {
  const [scroll, setScroll] = createSignal({ top: 0, left: 0, width: 800, height: 600 });
  let viewport!: HTMLDivElement;

  const headerRow = () => (props.header ? (props.rows[0] ?? []) : null);
  const dataRows = () => (props.header ? props.rows.slice(1) : props.rows);
  const count = createMemo(() => columnCount(props.rows));
  const widths = createMemo(() => columnWidths(props.rows, count(), props.factor));
  const offsets = createMemo(() => prefixOffsets(widths()));
  const rowHeight = () => scaled(kRowHeight, props.factor);
  const numberWidth = () => scaled(kRowNumberWidth, props.factor);

  const rowRange = () => visibleRange(scroll().top, scroll().height, rowHeight(), dataRows().length, kRowOverscan);
  const columnRange = () => visibleRangeOf(offsets(), Math.max(0, scroll().left - numberWidth()), scroll().width, kColumnOverscan);
  const columns = () => {
    const { start, end } = columnRange();
    return Array.from({ length: end - start }, (_, i) => start + i);
  };
  const visibleRows = () => {
    const { start, end } = rowRange();
    return Array.from({ length: end - start }, (_, i) => start + i);
  };

  const measure = () =>
    viewport && setScroll({ top: viewport.scrollTop, left: viewport.scrollLeft, width: viewport.clientWidth, height: viewport.clientHeight });
  createEffect(() => {
    if (!viewport) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(viewport);
    onCleanup(() => observer.disconnect());
  });
  // New rows start at the top-left corner.
  createEffect(
    on(
      () => props.rows,
      () => {
        if (viewport) viewport.scrollTo({ top: 0, left: 0 });
        measure();
      },
    ),
  );

  const totalWidth = () => numberWidth() + offsets()[offsets().length - 1];
  const fontSize = () => `${Math.max(6, Math.round(13 * props.factor))}px`;

  return (
    <Show when={count() > 0} fallback={<div class="pane-state table-empty">{kTableEmpty}</div>}>
      <div class="table-grid" ref={viewport} onScroll={measure} aria-busy={props.busy} style={{ 'font-size': fontSize() }}>
        <div style={{ width: `${totalWidth()}px`, height: `${rowHeight() * (dataRows().length + 1)}px`, position: 'relative' }}>
          <div class="grid-header" style={{ top: `${scroll().top}px`, height: `${rowHeight()}px`, width: `${totalWidth()}px` }}>
            <div class="grid-corner" style={{ left: `${scroll().left}px`, width: `${numberWidth()}px`, height: `${rowHeight()}px` }}>
              #
            </div>
            <For each={columns()}>
              {(c) => (
                <div
                  class="grid-cell grid-head-cell"
                  title={headerRow()?.[c] ?? ''}
                  style={{ left: `${numberWidth() + offsets()[c]}px`, width: `${widths()[c]}px`, height: `${rowHeight()}px` }}
                >
                  {headerRow()?.[c] ?? ''}
                </div>
              )}
            </For>
          </div>
          <For each={visibleRows()}>
            {(r) => (
              <div class="grid-row" style={{ top: `${rowHeight() * (r + 1)}px`, height: `${rowHeight()}px`, width: `${totalWidth()}px` }}>
                <div class="grid-number" style={{ left: `${scroll().left}px`, width: `${numberWidth()}px`, height: `${rowHeight()}px` }}>
                  {r + 1}
                </div>
                <For each={columns()}>
                  {(c) => {
                    const text = () => dataRows()[r]?.[c] ?? '';
                    return (
                      <div
                        class="grid-cell"
                        title={text()}
                        style={{ left: `${numberWidth() + offsets()[c]}px`, width: `${widths()[c]}px`, height: `${rowHeight()}px` }}
                      >
                        {text()}
                      </div>
                    );
                  }}
                </For>
              </div>
            )}
          </For>
        </div>
        <Show when={props.busy}>
          <div class="grid-busy">{kLoading}</div>
        </Show>
      </div>
    </Show>
  );
}
