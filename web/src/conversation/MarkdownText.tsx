// Assistant text: Markdown segments (sanitised HTML with copy buttons and highlighted code) and
// the artifact cards between them. While the text streams, a partly written artifact block is
// hidden.
import { createEffect, createMemo, Index, Match, Switch, type Accessor } from 'solid-js';
import { kLogMailCopyFailed, kLogMarkdownError } from '../logTexts';
import * as t from '../texts';
import { ArtifactCard } from './ArtifactCard';
import { artifactId, hidePartialArtifactFence, splitArtifactSegments } from './artifacts';
import { copyText } from './clipboard';
import { isAllowedLink, rawTextFallback, renderMarkdown, codeSlotClass } from './markdown';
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
  const shownText = createMemo(() => (props.streaming ? hidePartialArtifactFence(props.text) : props.text));
  const segments = createMemo(() => splitArtifactSegments(shownText()));
  // The n-th artifact of the part, for its id.
  const artifactOrdinal = (index: number) => segments().slice(0, index).filter((s) => s.kind === 'artifact').length;
  return (
    <div class="md-text">
      <Index each={segments()}>
        {(segment, index) => (
          <Switch>
            <Match when={segment().kind === 'markdown'}>
              <MarkdownSegment text={createMemo(() => (segment() as { text: string }).text)} />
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

function MarkdownSegment(props: { text: Accessor<string> }) {
  const services = useConversationServices();
  let holder!: HTMLDivElement;
  createEffect(() => {
    const text = props.text();
    let rendered;
    try {
      rendered = renderMarkdown(text);
    } catch (error) {
      console.error(kLogMarkdownError, error);
      holder.innerHTML = rawTextFallback(text);
      return;
    }
    holder.innerHTML = rendered.html;
    const nonce = /md-slot-([a-z0-9]+)-/.exec(rendered.html)?.[1];
    if (!nonce) return;
    rendered.slots.forEach((slot, index) => {
      const block = holder.querySelector<HTMLElement>(`.${codeSlotClass(nonce, index)}`);
      if (block) wireCodeBlock(block, slot.code, slot.lang, services);
    });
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
