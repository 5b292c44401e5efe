// The sidebar's tabs: click to show (after checking the file still exists), close, and drag to reorder.
import { createEffect, createSignal, For, onCleanup, Show } from 'solid-js';
import { fileNameOf } from './fileKinds';
import { CloseIcon, FileIcon } from './icons';
import type { PreviewTab } from './previewTabs';
import { kTabClose, kTabCloseLabel } from './texts';

export const kDragThresholdPx = 5;
export const kDropZoneSlackPx = 8;

/** Where a tab dropped at `x` lands: before the first tab whose midpoint lies right of the pointer. */
export function dropIndex(midpoints: number[], x: number, dragged: number): number {
  let position = midpoints.findIndex((mid) => mid > x);
  if (position < 0) position = midpoints.length;
  return position > dragged ? position - 1 : position;
}

export function TabStrip(props: {
  tabs: PreviewTab[];
  activePath: string | null;
  onActivate: (path: string) => void;
  onClose: (path: string) => void;
  onReorder: (path: string, index: number) => void;
}) {
  let strip!: HTMLDivElement;
  const [dragging, setDragging] = createSignal<{ path: string; x: number; y: number; target: number | null } | null>(null);
  let press: { path: string; index: number; x: number; y: number; id: number; moved: boolean } | null = null;
  let suppressClick = false;

  const tabElements = () => Array.from(strip.querySelectorAll<HTMLElement>('.preview-tab'));

  // A fade marks the right edge while tabs lie beyond it.
  const [overflowing, setOverflowing] = createSignal(false);
  const measureOverflow = () => setOverflowing(strip.scrollLeft + strip.clientWidth < strip.scrollWidth - 1);
  createEffect(() => {
    void props.tabs.length;
    measureOverflow();
  });
  createEffect(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measureOverflow);
    observer.observe(strip);
    onCleanup(() => observer.disconnect());
  });

  // The active tab is scrolled into sight.
  createEffect(() => {
    const active = props.activePath;
    const tab = tabElements().find((el) => el.dataset.path === active);
    tab?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  });

  function onPointerDown(event: PointerEvent, path: string, index: number) {
    if (event.button !== 0 || (event.target as Element).closest('.tab-close')) return;
    press = { path, index, x: event.clientX, y: event.clientY, id: event.pointerId, moved: false };
  }
  function onPointerMove(event: PointerEvent) {
    if (!press || event.pointerId !== press.id) return;
    if (!press.moved) {
      if (Math.abs(event.clientX - press.x) < kDragThresholdPx && Math.abs(event.clientY - press.y) < kDragThresholdPx) return;
      press.moved = true;
      window.getSelection()?.removeAllRanges();
      (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    }
    const bounds = strip.getBoundingClientRect();
    const inZone = event.clientY >= bounds.top - kDropZoneSlackPx && event.clientY <= bounds.bottom + kDropZoneSlackPx;
    const midpoints = tabElements().map((el) => {
      const r = el.getBoundingClientRect();
      return r.left + r.width / 2;
    });
    const target = inZone ? dropIndex(midpoints, event.clientX, press.index) : null;
    setDragging({ path: press.path, x: event.clientX, y: event.clientY, target: target === press.index ? null : target });
  }
  function onPointerUp() {
    const drag = dragging();
    if (press?.moved) suppressClick = true;
    if (drag && drag.target !== null) props.onReorder(drag.path, drag.target);
    press = null;
    setDragging(null);
  }
  onCleanup(() => (press = null));

  function onWheel(event: WheelEvent) {
    const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    strip.scrollLeft += delta;
  }

  const indicatorLeft = () => {
    const drag = dragging();
    if (!drag || drag.target === null) return null;
    const elements = tabElements();
    const from = elements.findIndex((el) => el.dataset.path === drag.path);
    const position = drag.target >= from ? drag.target + 1 : drag.target;
    const el = elements[position];
    const left = el ? el.offsetLeft - 4 : (elements[elements.length - 1]?.offsetLeft ?? 0) + (elements[elements.length - 1]?.offsetWidth ?? 0) + 4;
    return Math.min(left, strip.scrollWidth - 2);
  };

  return (
    <div class="tab-strip" classList={{ overflowing: overflowing() }} ref={strip} onWheel={onWheel} onScroll={measureOverflow} role="tablist">
      <For each={props.tabs}>
        {(tab, index) => {
          const name = () => fileNameOf(tab.path);
          const active = () => tab.path === props.activePath;
          const next = () => props.tabs[index() + 1];
          return (
            <div
              class="preview-tab"
              classList={{
                active: active(),
                dragged: dragging()?.path === tab.path,
                separated: !active() && !!next() && next()!.path !== props.activePath,
              }}
              role="tab"
              aria-selected={active()}
              title={tab.path}
              data-path={tab.path}
              onPointerDown={(e) => onPointerDown(e, tab.path, index())}
              onPointerMove={onPointerMove}
              onPointerUp={onPointerUp}
              onPointerCancel={onPointerUp}
              onClick={() => {
                if (suppressClick) {
                  suppressClick = false;
                  return;
                }
                props.onActivate(tab.path);
              }}
            >
              <span class="tab-icon">
                <FileIcon />
              </span>
              <span class="tab-name">{name()}</span>
              <button
                type="button"
                class="tab-close"
                title={kTabClose}
                aria-label={kTabCloseLabel(name())}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onClose(tab.path);
                }}
              >
                <CloseIcon />
              </button>
            </div>
          );
        }}
      </For>
      <Show when={indicatorLeft() !== null}>
        <div class="drop-indicator" style={{ left: `${indicatorLeft()}px` }} />
      </Show>
      <Show when={dragging()}>
        <div class="tab-ghost" style={{ left: `${dragging()!.x + 8}px`, top: `${dragging()!.y + 8}px` }}>
          {fileNameOf(dragging()!.path)}
        </div>
      </Show>
    </div>
  );
}
