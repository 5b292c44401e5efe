// The user's own message: its text with attachment chips where they were placed, clipped to
// 250 px with a toggle, a copy button and the strip of its attachments.
import { createEffect, createMemo, createSignal, For, Match, onCleanup, onMount, Show, Switch } from 'solid-js';
import { kLogUserCopyFailed } from '../logTexts';
import { partText, type MessagePart } from '../model/message';
import * as t from '../texts';
import { baseName } from './artifacts';
import { copyWithFeedback } from './clipboard';
import { Icon } from './icons';
import { useConversationServices } from './services';

export const kClipHeightPx = 250;

type AttachmentPart = MessagePart & { path?: string; name?: string; url?: string; previewUrl?: string; presentation?: string };

export const isAttachmentPart = (part: MessagePart) => part.type === 'file' || part.type === 'image';
export const hasLayout = (parts: readonly MessagePart[]) => parts.some((p) => typeof (p as AttachmentPart).presentation === 'string');

export function attachmentName(part: MessagePart): string {
  const a = part as AttachmentPart;
  return a.name || (a.path ? baseName(a.path) : '') || t.kAttachmentFallbackName;
}

/** The type label of a chip: "IMG" for pictures, else the extension (4 characters, upper case) or "FILE". */
export function chipKindLabel(part: MessagePart): string {
  if (part.type === 'image') return 'IMG';
  const name = attachmentName(part);
  const dot = name.lastIndexOf('.');
  return dot >= 0 && dot < name.length - 1 ? name.slice(dot + 1).slice(0, 4).toUpperCase() : 'FILE';
}

export type BubbleItem = { kind: 'text'; text: string } | { kind: 'chip'; part: MessagePart };

/** What the bubble shows: with a layout, texts and inline chips in order; else the joined texts. */
export function bubbleItems(parts: readonly MessagePart[]): BubbleItem[] {
  if (hasLayout(parts)) {
    return parts.flatMap((p): BubbleItem[] => {
      if (p.type === 'text') return [{ kind: 'text', text: partText(p) ?? '' }];
      if (isAttachmentPart(p) && (p as AttachmentPart).presentation === 'inline-reference') return [{ kind: 'chip', part: p }];
      return [];
    });
  }
  const text = parts
    .filter((p) => p.type === 'text')
    .map((p) => (partText(p) ?? '').trim())
    .filter(Boolean)
    .join('\n\n');
  return text ? [{ kind: 'text', text }] : [];
}

/** The copied text: texts as they are, each chip as "@" and its name. */
export const bubbleCopyText = (items: readonly BubbleItem[]) =>
  items.map((item) => (item.kind === 'text' ? item.text : `@${attachmentName(item.part)}`)).join('');

/** The attachments under the bubble, once per path (else address, else id). */
export function stripAttachments(parts: readonly MessagePart[]): MessagePart[] {
  const seen = new Set<string>();
  return parts.filter((p) => {
    if (!isAttachmentPart(p)) return false;
    const a = p as AttachmentPart;
    const key = a.path || a.url || a.id;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** A picture's address for a thumbnail: its preview, its address, else a data URL from the back end. */
function usePictureSource(part: () => MessagePart) {
  const services = useConversationServices();
  const [source, setSource] = createSignal<string | null>(null);
  createEffect(() => {
    const a = part() as AttachmentPart;
    if (a.type !== 'image') return setSource(null);
    const direct = a.previewUrl || a.url;
    if (direct) return setSource(direct);
    if (!a.path || !services.bridge.insideShell()) return setSource(null);
    services.bridge.invoke('attachment_image_data_url', { filePath: a.path }).then(setSource, () => setSource(null));
  });
  return source;
}

function Chip(props: { part: MessagePart }) {
  const source = usePictureSource(() => props.part);
  const [failed, setFailed] = createSignal(false);
  return (
    <span class="chip" title={attachmentName(props.part)} contentEditable={false}>
      <Show when={source() && !failed()} fallback={<span class="chip-kind">{chipKindLabel(props.part)}</span>}>
        <img class="chip-thumb" src={source()!} alt="" onError={() => setFailed(true)} />
      </Show>
      <span class="chip-name">{attachmentName(props.part)}</span>
    </span>
  );
}

export function AttachmentTile(props: { part: MessagePart }) {
  const source = usePictureSource(() => props.part);
  const name = () => attachmentName(props.part);
  return (
    <Switch>
      <Match when={props.part.type === 'image' && source()}>
        <div class="tile tile-image" title={name()}>
          <img src={source()!} alt={name()} />
        </div>
      </Match>
      <Match when={true}>
        <div class="tile tile-file" title={name()}>
          <span class="tile-kind">{props.part.type === 'image' ? 'IMG' : chipKindLabel(props.part)}</span>
          <span class="tile-name">{name()}</span>
        </div>
      </Match>
    </Switch>
  );
}

export function UserMessageBubble(props: { parts: MessagePart[] }) {
  const services = useConversationServices();
  const items = createMemo(() => bubbleItems(props.parts));
  const attachments = createMemo(() => stripAttachments(props.parts));
  const [limit, setLimit] = createSignal(kClipHeightPx);
  const [overflowing, setOverflowing] = createSignal(false);
  const [expanded, setExpanded] = createSignal(false);
  let content!: HTMLDivElement;

  const measure = () => {
    if (!content) return;
    const lineHeight = Number.parseFloat(getComputedStyle(content).lineHeight);
    const next = Number.isFinite(lineHeight) && lineHeight > 0 ? Math.max(1, Math.floor(kClipHeightPx / lineHeight)) * lineHeight : kClipHeightPx;
    setLimit(next);
    setOverflowing(content.scrollHeight > next + 1);
  };
  createEffect(() => {
    items();
    queueMicrotask(measure);
  });
  onMount(() => {
    window.addEventListener('resize', measure);
    onCleanup(() => window.removeEventListener('resize', measure));
  });

  const toggle = () => {
    const next = !expanded();
    setExpanded(next);
    services.track(next ? 'message_expanded' : 'message_collapsed', { role: 'user', text_length: bubbleCopyText(items()).length });
  };

  const copy = () => copyWithFeedback(bubbleCopyText(items()), services, 'user_message_copied', kLogUserCopyFailed);

  return (
    <div class="user-row">
      <Show when={items().length > 0}>
        <div class="user-bubble-line">
          <button type="button" class="icon-button row-copy" title={t.kCopy} aria-label={t.kCopyUserText} onClick={copy}>
            <Icon name="copy" size={14} />
          </button>
          <div class="user-bubble" classList={{ clipped: overflowing() && !expanded() }}>
            <div
              class="user-text"
              ref={content}
              style={{ 'max-height': overflowing() && !expanded() ? `${limit()}px` : undefined }}
            >
              <For each={items()}>{(item) => (item.kind === 'text' ? item.text : <Chip part={item.part} />)}</For>
            </div>
            <Show when={overflowing()}>
              <button type="button" class="clip-toggle" onClick={toggle}>
                {expanded() ? t.kCollapse : t.kShowAll}
                <Icon name={expanded() ? 'chevronUp' : 'chevronDown'} size={14} />
              </button>
            </Show>
          </div>
        </div>
      </Show>
      <Show when={attachments().length > 0}>
        <div class="attachment-strip">
          <For each={attachments()}>{(part) => <AttachmentTile part={part} />}</For>
        </div>
      </Show>
    </div>
  );
}
