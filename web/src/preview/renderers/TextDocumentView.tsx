// Markdown and HTML files: read as text on each change; the previous text stays while a reload runs.
import { createEffect, createSignal, on, onCleanup, Show } from 'solid-js';
import { highlightCodeBlocks, markdownToHtml } from '../../ui/markdown/markdown';
import { bindFrameLinks, isWebHref, rewriteHtmlLinks } from '../htmlLinks';
import { FailureState, LoadingState } from '../PaneStates';
import { kFailureTexts, kHtmlFrameTitle } from '../texts';
import { htmlFrameBox, zoomFactor } from '../zoom';
import type { RendererProps } from './types';

function createTextLoad(props: RendererProps) {
  const [text, setText] = createSignal<string | null>(null);
  const [failed, setFailed] = createSignal(false);
  createEffect(
    on([() => props.path, () => props.refreshKey], ([path], previous) => {
      if (previous && previous[0] !== path) setText(null);
      let current = true;
      onCleanup(() => (current = false));
      props.bridge.invoke('plugin:fs|read_text_file', { path }).then(
        (value) => {
          if (!current) return;
          setFailed(false);
          setText(value);
          props.onResult(true);
        },
        () => {
          if (!current) return;
          setFailed(true);
          props.onResult(false);
        },
      );
    }),
  );
  return { text, failed };
}

export function MarkdownView(props: RendererProps) {
  const { text, failed } = createTextLoad(props);
  let body!: HTMLDivElement;
  createEffect(() => {
    const value = text();
    if (value === null || !body) return;
    body.innerHTML = markdownToHtml(value);
    let current = true;
    onCleanup(() => (current = false));
    void highlightCodeBlocks(body, () => current);
  });
  function onClick(event: MouseEvent) {
    const link = (event.target as Element).closest('a');
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href') ?? '';
    if (isWebHref(href)) props.onOpenUrl(href);
  }
  return (
    <Show when={text() !== null} fallback={failed() ? <FailureState {...kFailureTexts.markdown} onOpenExternally={props.onOpenExternally} /> : <LoadingState />}>
      <div class="pane-scroll">
        <div class="markdown-body markdown-preview" style={{ zoom: zoomFactor(props.zoom) }} ref={body} onClick={onClick} />
      </div>
    </Show>
  );
}

export function HtmlView(props: RendererProps) {
  const { text, failed } = createTextLoad(props);
  const [doc, setDoc] = createSignal('');
  let frame: HTMLIFrameElement | undefined;
  // The reading position of the page shown, kept across reloads of the same file.
  let position = { path: '', top: 0 };
  // The rewrite runs for the shown tab only.
  createEffect(() => {
    const value = text();
    if (value === null || !props.focused) return;
    const next = rewriteHtmlLinks(value);
    if (next === doc()) return;
    const top = frame?.contentDocument?.scrollingElement?.scrollTop ?? 0;
    position = { path: props.path, top: position.path === props.path ? top : 0 };
    setDoc(next);
  });
  function onLoad() {
    const inner = frame?.contentDocument;
    if (!inner) return;
    bindFrameLinks(inner, props.onOpenUrl);
    if (position.path === props.path) inner.scrollingElement?.scrollTo({ top: position.top });
  }
  const box = () => htmlFrameBox(props.zoom);
  return (
    <Show when={text() !== null} fallback={failed() ? <FailureState {...kFailureTexts.html} onOpenExternally={props.onOpenExternally} /> : <LoadingState />}>
      <div class="pane-frame-box">
        <iframe
          ref={frame}
          class="preview-frame"
          sandbox="allow-same-origin"
          title={kHtmlFrameTitle(props.name)}
          srcdoc={doc()}
          onLoad={onLoad}
          style={
            box()
              ? { width: box()!, height: box()!, transform: `scale(${zoomFactor(props.zoom)})`, 'transform-origin': '0 0' }
              : undefined
          }
        />
      </div>
    </Show>
  );
}
