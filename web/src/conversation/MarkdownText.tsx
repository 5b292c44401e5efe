// Assistant text: Markdown segments (sanitised HTML with copy buttons and highlighted code) and
// the artifact cards between them. While the text streams, a partly written artifact block is
// hidden.
import { createComputed, createEffect, createMemo, createSignal, Index, Match, onCleanup, Switch, untrack, type Accessor } from 'solid-js';
import { kLogMailCopyFailed, kLogMarkdownError } from '../logTexts';
import * as t from '../texts';
import { ArtifactCard } from './ArtifactCard';
import { artifactId, hidePartialArtifactFence, splitArtifactSegments } from './artifacts';
import { copyText } from './clipboard';
import { codeSlotClass, isAllowedLink, markdownBlocks, rawTextFallback, renderMarkdown } from './markdown';
import { useConversationServices, type ConversationServices } from './services';

const kHighlightDelayMs = 120;

export interface MarkdownTextProps {
  text: string;
  streaming: boolean;
  sessionId: string;
  messageId: string;
  partId: string;
}

export function MarkdownText(props: MarkdownTextProps) {
  const services = useConversationServices();
  const text = createFrameText(() => props.text, () => props.streaming, services.requestFrame ?? requestFrame);
  const shownText = createMemo(() => (props.streaming ? hidePartialArtifactFence(text()) : text()));
  const segments = createMemo(() => splitArtifactSegments(shownText()));
  // The n-th artifact of the part, for its id.
  const artifactOrdinal = (index: number) => segments().slice(0, index).filter((s) => s.kind === 'artifact').length;
  return (
    <div class="md-text">
      <Index each={segments()}>
        {(segment, index) => (
          <Switch>
            <Match when={segment().kind === 'markdown'}>
              <MarkdownSegment text={createMemo(() => (segment() as { text: string }).text)} streaming={() => props.streaming} />
            </Match>
            <Match when={segment().kind === 'artifact'}>
              <ArtifactCard
                path={(segment() as { path: string }).path}
                sessionId={props.sessionId}
                messageId={props.messageId}
                artifactId={artifactId(props.messageId, props.partId, artifactOrdinal(index))}
                generatedWhileStreaming={props.streaming}
              />
            </Match>
          </Switch>
        )}
      </Index>
    </div>
  );
}

const requestFrame = (callback: () => void) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(callback);
  else setTimeout(callback, 16);
};

/**
 * The text as drawn. While it streams it follows the given text at most once per frame: the
 * increments that arrive within one frame are drawn together, and the page goes on taking events
 * between frames. A text that does not stream, or stops streaming, is drawn at once.
 */
export function createFrameText(text: Accessor<string>, streaming: Accessor<boolean>, frame: (callback: () => void) => void): Accessor<string> {
  const [drawn, setDrawn] = createSignal(untrack(text));
  let waiting = false;
  let ended = false;
  onCleanup(() => (ended = true));
  createComputed(() => {
    const next = text();
    if (!streaming()) {
      setDrawn(next);
      return;
    }
    if (waiting) return;
    waiting = true;
    frame(() => {
      waiting = false;
      if (!ended) setDrawn(untrack(text));
    });
  });
  return drawn;
}

function MarkdownSegment(props: { text: Accessor<string>; streaming: Accessor<boolean> }) {
  const services = useConversationServices();
  let holder!: HTMLDivElement;
  // While the text streams it is drawn block by block: the blocks before the one being written
  // keep their nodes (and their highlighting), and only the changed blocks are rendered again.
  let drawn: { source: string; nodes: ChildNode[] }[] = [];

  /** Renders Markdown into nodes appended to the holder; false when the renderer failed. */
  const append = (text: string): ChildNode[] | null => {
    let rendered;
    try {
      rendered = renderMarkdown(text);
    } catch (error) {
      console.error(kLogMarkdownError, error);
      return null;
    }
    const template = document.createElement('template');
    template.innerHTML = rendered.html;
    const nodes = [...template.content.childNodes];
    holder.append(template.content);
    const nonce = /md-slot-([a-z0-9]+)-/.exec(rendered.html)?.[1];
    if (nonce) {
      rendered.slots.forEach((slot, index) => {
        const block = holder.querySelector<HTMLElement>(`.${codeSlotClass(nonce, index)}`);
        if (block) wireCodeBlock(block, slot.code, slot.lang, services);
      });
    }
    return nodes;
  };

  const drawWhole = (text: string) => {
    drawn = [];
    holder.textContent = '';
    if (!append(text)) holder.innerHTML = rawTextFallback(text);
  };

  const drawBlocks = (text: string) => {
    const blocks = markdownBlocks(text);
    if (!blocks) return drawWhole(text);
    let kept = 0;
    while (kept < drawn.length && kept < blocks.length && drawn[kept].source === blocks[kept]) kept += 1;
    if (kept === 0) holder.textContent = '';
    for (const block of drawn.slice(kept)) for (const node of block.nodes) node.remove();
    drawn = drawn.slice(0, kept);
    for (const source of blocks.slice(kept)) {
      const nodes = append(source);
      if (!nodes) return drawWhole(text);
      drawn.push({ source, nodes });
    }
  };

  createEffect(() => {
    const text = props.text();
    if (props.streaming()) drawBlocks(text);
    else drawWhole(text);
  });
  return <div class="md-segment markdown" ref={holder} onClick={(event) => onLinkClick(event, services)} />;
}

/** Adds the copy button and the highlighting to one of the renderer's own code blocks. */
function wireCodeBlock(block: HTMLElement, code: string, lang: string, services: ConversationServices) {
  const head = block.querySelector('.md-code-head');
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'md-code-copy';
  button.title = t.kCopyCode;
  button.setAttribute('aria-label', t.kCopyCode);
  button.innerHTML =
    '<svg class="icon" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M9 9h10v10H9zM5 15V5h10"/></svg>';
  button.addEventListener('click', () => {
    copyText(code).then(
      () => services.toast.show(t.kCopied),
      () => services.toast.error(t.kCopyFailed),
    );
  });
  head?.appendChild(button);

  const target = block.querySelector('code');
  if (!target) return;
  const apply = (html: string | null | undefined) => {
    if (html == null || !target.isConnected) return;
    target.innerHTML = html;
    target.classList.add('shiki-code');
  };
  const cached = services.highlighter.cached(code, lang);
  if (cached !== undefined) {
    apply(cached);
    return;
  }
  // Off the rendering path. A block redrawn before its turn (the text streams on) is skipped, so a
  // code block being written is highlighted once it rests, not at every increment.
  setTimeout(() => {
    if (target.isConnected) void services.highlighter.highlight(code, lang).then(apply);
  }, kHighlightDelayMs);
}

function onLinkClick(event: MouseEvent, services: ConversationServices) {
  const anchor = (event.target as Element | null)?.closest?.('a');
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute('href') ?? '';
  if (!isAllowedLink(href)) return;
  if (href.toLowerCase().startsWith('mailto:')) {
    copyText(href.slice('mailto:'.length)).then(
      () => services.toast.show(t.kMailCopied),
      (error) => console.warn(kLogMailCopyFailed, error),
    );
    return;
  }
  openExternal(href, services);
}

/** Opens a web address in the system's browser (never in the web view). */
export function openExternal(url: string, services: ConversationServices) {
  if (!services.bridge.insideShell()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  services.bridge.invoke('plugin:opener|open_url', { url }).catch((error) => console.warn('[conversation] open link failed', error));
}
