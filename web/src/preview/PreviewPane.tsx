// One tab's preview: header with zoom and "open with", the refresh banner and updated hint, and
// the renderer the file's kind calls for.
import { createComputed, createEffect, createMemo, createSignal, For, Match, on, onCleanup, onMount, Show, Switch } from 'solid-js';
import type { CompatibleApplication } from '../bridge';
import { fileNameOf, previewKindOf } from './fileKinds';
import { artifactId, reportedExtension } from './fingerprint';
import { CheckIcon, ChevronDownIcon, WarningIcon } from './icons';
import { OpenWithMenu } from './OpenWithMenu';
import { UnsupportedState } from './PaneStates';
import { CodeView } from './renderers/CodeView';
import { PdfView } from './renderers/PdfView';
import { HtmlView, MarkdownView } from './renderers/TextDocumentView';
import { TableView } from './renderers/TableView';
import type { RendererProps } from './renderers/types';
import { PresentationView } from './renderers/PresentationView';
import { WordView } from './renderers/WordView';
import type { RightSidebarState } from './rightSidebar';
import { kFailureTexts, kFitWidth, kOpenFailed, kOpenWithFailed, kRefreshBanner, kRevealFailed, kUpdatedHint } from './texts';
import type { PreviewResult } from './watcher';
import { kZoomLevels, type Zoom } from './zoom';

export const kUpdatedHintMs = 3000;
/** The scroll boxes of the renderers that draw in the page (frames keep their own position). */
const kScrollBoxes = ['pane-scroll', 'cm-scroller', 'table-grid'];

export function PreviewPane(props: {
  model: RightSidebarState;
  owner: string;
  path: string;
  refreshVersion: number;
  focused: boolean;
  openSource?: string;
}) {
  const model = props.model;
  const kind = () => previewKindOf(props.path);
  const name = () => fileNameOf(props.path);
  const refresh = () => model.watcher.previewRefreshState(props.owner, props.path);
  // A memo, so that watcher changes that leave the number alone reload nothing.
  const refreshKey = createMemo(() => props.refreshVersion + refresh().version);
  const [zoom, setZoom] = createSignal<Zoom>(['pdf', 'docx', 'pptx'].includes(kind()) ? 'fit' : 100);
  const [fit, setFit] = createSignal(100);
  const [hint, setHint] = createSignal(false);
  let hintTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(hintTimer));

  const report = (key: string, properties: Record<string, unknown> = {}) =>
    model.track(key, { artifact_id: artifactId(props.path), file_extension: reportedExtension(props.path), ...properties });
  const failuresReported = new Set<string>();
  let shownReported = false;
  // The reading position: every scroll of a renderer's scroll box is recorded (a hidden tab's box
  // forgets its position), and put back when the content is ready again or the tab shows again.
  const positions = new Map<string, { top: number; left: number }>();
  let body: HTMLDivElement | undefined;
  const scrollKey = (el: Element) => kScrollBoxes.find((name) => el.classList.contains(name));
  const onScroll = (event: Event) => {
    const el = event.target as HTMLElement;
    const key = el instanceof HTMLElement ? scrollKey(el) : undefined;
    if (key && props.focused && !restoring && el.offsetParent !== null) positions.set(key, { top: el.scrollTop, left: el.scrollLeft });
  };
  // While a restore is pending, scrolls (a renderer's own jump to the top) are not positions.
  let restoring = false;
  const restorePosition = () => {
    restoring = true;
    requestAnimationFrame(() => {
      for (const [key, { top, left }] of positions) body?.querySelector(`.${key}`)?.scrollTo({ top, left });
      requestAnimationFrame(() => (restoring = false));
    });
  };
  // A tab that is being hidden keeps where it was read: its boxes are read before they are hidden,
  // since the scroll event of a scroll just before the switch may only arrive once they are.
  const keepPosition = () => {
    if (restoring || !body) return;
    for (const key of kScrollBoxes) {
      const el = body.querySelector<HTMLElement>(`.${key}`);
      if (el && el.offsetParent !== null) positions.set(key, { top: el.scrollTop, left: el.scrollLeft });
    }
  };
  let wasFocused = props.focused;
  createComputed(() => {
    const focused = props.focused;
    if (wasFocused && !focused) keepPosition();
    wasFocused = focused;
  });
  createEffect(on(() => props.path, () => positions.clear()));
  // Scroll events do not bubble: the pane listens while they travel down.
  onMount(() => body?.addEventListener('scroll', onScroll, true));
  onCleanup(() => body?.removeEventListener('scroll', onScroll, true));
  createEffect(on(() => props.focused, (focused, was) => focused && was === false && restorePosition(), { defer: true }));

  const onResult = (result: PreviewResult) => {
    model.watcher.reportPreviewResult(props.owner, props.path, result);
    if (result === true) restorePosition();
    const kind = previewKindOf(props.path);
    if (result === true && kind === 'html' && !shownReported) {
      shownReported = true;
      report('html_artifact_previewed', { open_source: props.openSource ?? 'artifact_preview' });
    }
    if (result === false && kind in kFailureTexts) {
      const title = kFailureTexts[kind as keyof typeof kFailureTexts].title;
      if (!failuresReported.has(`${props.path}\u0000${title}`)) {
        failuresReported.add(`${props.path}\u0000${title}`);
        report('preview_failed', { error_type: title });
      }
    }
    if (result === 'too-large') {
      clearTimeout(hintTimer);
      setHint(false);
    }
  };
  createEffect(() => {
    refresh();
    if (!props.focused || !model.watcher.takeUpdatedHint(props.owner, props.path)) return;
    clearTimeout(hintTimer);
    setHint(true);
    hintTimer = setTimeout(() => setHint(false), kUpdatedHintMs);
  });

  const bridge = model.bridge;
  const failed = (text: string, errorType: string) => () => {
    model.toast(text);
    report('artifact_open_failed', { error_type: errorType });
  };
  const openExternally = () =>
    void bridge.invoke('plugin:opener|open_path', { path: props.path }).catch(failed(kOpenFailed, 'external_open_failed'));
  const reveal = () => {
    report('artifact_reveal_clicked', { source: 'preview_sidebar' });
    void bridge.invoke('plugin:opener|reveal_item_in_dir', { path: props.path }).catch(failed(kRevealFailed, 'reveal_failed'));
  };
  const openWith = (app: CompatibleApplication) =>
    void bridge
      .invoke('open_artifact_with_application', { path: props.path, applicationPath: app.path })
      .catch(failed(kOpenWithFailed, 'open_with_failed'));
  const changeZoom = (next: Zoom) => {
    const scaleOf = (z: Zoom) => (z === 'fit' ? fit() : z);
    if (next !== zoom()) report('preview_zoom_changed', { previous_scale: scaleOf(zoom()), scale: scaleOf(next) });
    setZoom(next);
  };

  const renderer = (): RendererProps => ({
    bridge,
    get path() {
      return props.path;
    },
    get name() {
      return name();
    },
    get refreshKey() {
      return refreshKey();
    },
    get zoom() {
      return zoom();
    },
    get focused() {
      return props.focused;
    },
    onResult,
    onFitPercent: setFit,
    onOpenExternally: openExternally,
    onOpenUrl: (url: string) => {
      model.track('external_browser_opened', { source: 'artifact_preview', url_type: /^https:/i.test(url) ? 'https' : 'http' });
      void bridge.invoke('plugin:opener|open_url', { url }).catch(() => {});
    },
  });
  const rendererProps = renderer();

  // A new path starts at the kind's first zoom.
  createEffect(on(() => props.path, () => setZoom(['pdf', 'docx', 'pptx'].includes(kind()) ? 'fit' : 100), { defer: true }));

  return (
    <div class="preview-pane" data-kind={kind()} data-path={props.path}>
      <Show when={props.focused && refresh().failed && !refresh().unreachable}>
        <button type="button" class="refresh-banner" onClick={() => model.watcher.requestRefresh(props.owner, props.path)}>
          <WarningIcon />
          <span>{kRefreshBanner}</span>
        </button>
      </Show>
      <div class="pane-header">
        <Show when={kind() !== 'other'} fallback={<span />}>
          <ZoomMenu zoom={zoom()} fit={fit()} onChange={changeZoom} />
        </Show>
        <OpenWithMenu
          path={props.path}
          applications={model.applications}
          insideShell={bridge.insideShell()}
          onReveal={reveal}
          onOpenWith={openWith}
        />
      </div>
      <Show when={hint()}>
        <div class="updated-hint" role="status">
          <CheckIcon />
          <span>{kUpdatedHint}</span>
        </div>
      </Show>
      <div class="pane-body" ref={body}>
        <Switch fallback={<UnsupportedState onOpenExternally={openExternally} />}>
          <Match when={kind() === 'markdown'}>
            <MarkdownView {...rendererProps} />
          </Match>
          <Match when={kind() === 'html'}>
            <HtmlView {...rendererProps} />
          </Match>
          <Match when={kind() === 'code'}>
            <CodeView {...rendererProps} />
          </Match>
          <Match when={kind() === 'pdf'}>
            <PdfView {...rendererProps} />
          </Match>
          <Match when={kind() === 'docx'}>
            <WordView {...rendererProps} />
          </Match>
          <Match when={kind() === 'pptx'}>
            <PresentationView {...rendererProps} />
          </Match>
          <Match when={kind() === 'csv'}>
            <TableView {...rendererProps} kind="csv" />
          </Match>
          <Match when={kind() === 'spreadsheet'}>
            <TableView {...rendererProps} kind="spreadsheet" />
          </Match>
        </Switch>
      </div>
    </div>
  );
}

function ZoomMenu(props: { zoom: Zoom; fit: number; onChange: (zoom: Zoom) => void }) {
  const [open, setOpen] = createSignal(false);
  let root!: HTMLDivElement;
  const onDocumentDown = (event: PointerEvent) => {
    if (open() && !root.contains(event.target as Node)) setOpen(false);
  };
  document.addEventListener('pointerdown', onDocumentDown);
  onCleanup(() => document.removeEventListener('pointerdown', onDocumentDown));
  const choose = (zoom: Zoom) => {
    props.onChange(zoom);
    setOpen(false);
  };
  return (
    <div class="menu-anchor" ref={root}>
      <button type="button" class="header-button zoom-button" aria-haspopup="menu" aria-expanded={open()} onClick={() => setOpen(!open())}>
        <span>{props.zoom === 'fit' ? props.fit : props.zoom}%</span>
        <ChevronDownIcon />
      </button>
      <Show when={open()}>
        <div class="popup-menu zoom-menu" role="menu">
          <For each={kZoomLevels}>
            {(level) => (
              <button type="button" role="menuitemradio" aria-checked={props.zoom === level} class="menu-item" onClick={() => choose(level)}>
                <span class="menu-item-text">{level}%</span>
              </button>
            )}
          </For>
          <div class="menu-separator" />
          <button type="button" role="menuitemradio" aria-checked={props.zoom === 'fit'} class="menu-item" onClick={() => choose('fit')}>
            <span class="menu-item-text">{kFitWidth}</span>
          </button>
        </div>
      </Show>
    </div>
  );
}
