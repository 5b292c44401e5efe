// The rich prompt editor: plain text mixed with attachment chips (inserted by typing "@"), undo in
// runs, Backspace twice to remove a chip, paste as plain text, and input methods left alone until
// their composition ends.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from 'solid-js';
import * as t from '../texts';
import type { Attachment } from './attachment';
import { chipEndingAt, chipOccurrence, getCaret, readEditor, renderEditor, setCaret } from './editorDom';
import { chipKindText } from './kinds';
import { followMention, mentionRows } from './mentions';
import { flatText, nextOccurrenceId, sameNodes, spliceFlatRange, type PromptNode } from './nodes';
import { createUndoHistory, type EditKind } from './undo';

export interface PromptEditorProps {
  nodes: PromptNode[];
  attachments: Attachment[];
  readOnly?: boolean;
  placeholder: string;
  /** The editor's natural content height changed. */
  onHeightChange?: (height: number) => void;
  onChange: (nodes: PromptNode[]) => void;
  /** Runs after the editor's own handling, unless it took the key. */
  onKeyDown?: (event: KeyboardEvent) => void;
  /** Runs before the editor pastes text; it takes the event by preventing its default. */
  onPaste?: (event: ClipboardEvent) => void;
  onCompositionChange?: (composing: boolean) => void;
  ref?: (element: HTMLDivElement) => void;
  newOccurrenceId?: () => string;
  now?: () => number;
}

interface Mention {
  start: number;
  end: number;
  query: string;
  active: number;
  expanded: boolean;
}

const caretKeys = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

export function PromptEditor(props: PromptEditorProps) {
  let root!: HTMLDivElement;
  const history = createUndoHistory(props.now);
  const newOccurrence = props.newOccurrenceId ?? nextOccurrenceId;
  let reported: PromptNode[] = [];
  let composing = false;
  const [mention, setMention] = createSignal<Mention | null>(null);
  const [selectedChip, setSelectedChip] = createSignal<string | null>(null);
  const [empty, setEmpty] = createSignal(true);
  const [isComposing, setComposing] = createSignal(false);
  const [anchor, setAnchor] = createSignal<{ left: number; bottom: number } | null>(null);

  const snapshot = () => ({ nodes: reported, caret: getCaret(root) });

  let frame = 0;
  const requestHeight = () => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => props.onHeightChange?.(root.scrollHeight));
  };
  onCleanup(() => cancelAnimationFrame(frame));

  const report = (nodes: PromptNode[]) => {
    reported = nodes;
    setEmpty(nodes.length === 0);
    props.onChange(nodes);
    requestHeight();
  };

  const paint = (nodes: PromptNode[]) => {
    renderEditor(root, nodes, props.attachments);
    root.querySelectorAll('.prompt-chip').forEach((chip) => chip.classList.toggle('selected', chipOccurrence(chip) === selectedChip()));
    requestHeight();
  };

  /** Applies an edit made by the editor itself: draw, report, put the caret. */
  const apply = (nodes: PromptNode[], caret: number) => {
    paint(nodes);
    report(nodes);
    setCaret(root, caret);
  };

  // Nodes changed from outside (another task's draft, a cleared composer): the history starts over.
  // The editor's own reports come back equal and leave the document alone.
  createEffect(
    on(
      () => props.nodes,
      (nodes) => {
        if (sameNodes(nodes, reported)) return;
        const focused = root.ownerDocument.activeElement === root;
        history.clear();
        reported = nodes;
        setEmpty(nodes.length === 0);
        setMention(null);
        setSelectedChip(null);
        paint(nodes);
        if (focused) setCaret(root, flatText(nodes).length);
      },
    ),
  );

  // Chips follow the attachment list (a removed attachment's chips disappear).
  createEffect(
    on(
      () => props.attachments,
      () => {
        const caret = getCaret(root);
        paint(reported);
        if (caret !== null) setCaret(root, caret);
      },
      { defer: true },
    ),
  );

  createEffect(on(selectedChip, () => root.querySelectorAll('.prompt-chip').forEach((chip) => chip.classList.toggle('selected', chipOccurrence(chip) === selectedChip()))));

  const rows = () => {
    const m = mention();
    return m ? mentionRows(props.attachments, m.query, m.expanded) : { rows: [], more: 0 };
  };

  function placeMentionList() {
    const selection = root.ownerDocument.getSelection();
    let rect: DOMRect | null = null;
    if (selection && selection.rangeCount > 0) {
      const r = selection.getRangeAt(0).getBoundingClientRect?.();
      if (r && (r.width > 0 || r.height > 0 || r.left > 0)) rect = r;
    }
    const base = rect ?? root.getBoundingClientRect();
    setAnchor({ left: base.left - 12, bottom: window.innerHeight - base.top + 8 });
  }

  function followInput(event: InputEvent | null) {
    const caret = getCaret(root);
    const flat = flatText(reported);
    const open = mention();
    if (caret === null) return setMention(null);
    if (!open) {
      if (event?.data === '@' && flat[caret - 1] === '@') {
        setMention({ start: caret - 1, end: caret, query: '', active: 0, expanded: false });
        placeMentionList();
      }
      return;
    }
    const next = followMention(open, flat, caret);
    if (!next) return setMention(null);
    setMention({ ...open, query: next.query, end: next.end, active: 0 });
  }

  function choose(attachment: Attachment) {
    const m = mention();
    if (!m) return;
    history.record(snapshot());
    const nodes = spliceFlatRange(reported, m.start, m.end, [{ type: 'attachment-reference', attachmentId: attachment.id, occurrenceId: newOccurrence() }]);
    setMention(null);
    root.focus();
    apply(nodes, m.start + 1);
  }

  function onBeforeInput(event: InputEvent) {
    if (props.readOnly) {
      event.preventDefault();
      return;
    }
    if (composing) return;
    const type = event.inputType;
    const kind: EditKind = type.startsWith('insertText') || type === 'insertCompositionText' ? 'typing' : type.startsWith('delete') ? 'deleting' : undefined;
    history.record(snapshot(), kind);
  }

  function onInput(event: Event) {
    if (composing) return;
    const nodes = readEditor(root);
    report(nodes);
    const caret = getCaret(root);
    // A backward deletion that lands right after a chip re-places the caret beside it.
    if ((event as InputEvent).inputType?.startsWith('deleteContentBackward') && caret !== null && chipEndingAt(root, caret)) setCaret(root, caret);
    followInput(event as InputEvent);
  }

  function removeChipAt(caret: number) {
    history.record(snapshot());
    setSelectedChip(null);
    apply(spliceFlatRange(reported, caret - 1, caret, []), caret - 1);
  }

  function onKeyDown(event: KeyboardEvent) {
    if (composing || event.isComposing || event.keyCode === 229) return;
    const m = mention();
    if (m) {
      const list = rows().rows;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        if (list.length > 0) {
          const step = event.key === 'ArrowDown' ? 1 : -1;
          setMention({ ...m, active: (m.active + step + list.length) % list.length });
        }
        return;
      }
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        const chosen = list[Math.min(m.active, list.length - 1)];
        if (chosen) choose(chosen);
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        setMention(null);
        return;
      }
      if (event.key === 'ArrowLeft' || event.key === 'ArrowRight' || (event.key === 'Enter' && event.shiftKey)) setMention(null);
    }

    if (event.key === 'Backspace' && !m && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const caret = getCaret(root);
      const chip = caret !== null ? chipEndingAt(root, caret) : null;
      if (chip && caret !== null) {
        event.preventDefault();
        if (selectedChip() === chipOccurrence(chip)) removeChipAt(caret);
        else setSelectedChip(chipOccurrence(chip));
        return;
      }
    }
    if (selectedChip() !== null && event.key !== 'Shift') setSelectedChip(null);

    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'z') {
      event.preventDefault();
      const back = event.shiftKey ? history.redo(snapshot()) : history.undo(snapshot());
      if (back) apply(back.nodes, back.caret ?? flatText(back.nodes).length);
      return;
    }
    if (caretKeys.has(event.key)) history.breakRun();

    if (event.key === 'Enter' && event.shiftKey && !props.readOnly) {
      event.preventDefault();
      const caret = getCaret(root) ?? flatText(reported).length;
      history.record(snapshot());
      apply(spliceFlatRange(reported, caret, caret, [{ type: 'text', text: '\n' }]), caret + 1);
      return;
    }
    props.onKeyDown?.(event);
  }

  function onPaste(event: ClipboardEvent) {
    props.onPaste?.(event);
    if (event.defaultPrevented || props.readOnly) return;
    event.preventDefault();
    const text = event.clipboardData?.getData('text/plain') ?? '';
    if (text === '') return;
    const caret = getCaret(root) ?? flatText(reported).length;
    history.record(snapshot());
    setMention(null);
    apply(spliceFlatRange(reported, caret, caret, [{ type: 'text', text: text.replace(/\r\n?/g, '\n') }]), caret + text.replace(/\r\n?/g, '\n').length);
  }

  function onEditorClick(event: MouseEvent) {
    history.breakRun();
    setSelectedChip(null);
    const remove = (event.target as Element).closest?.('[data-chip-remove]');
    if (remove) {
      event.preventDefault();
      const occurrence = remove.getAttribute('data-chip-remove');
      history.record(snapshot());
      const index = reported.findIndex((n) => n.type === 'attachment-reference' && n.occurrenceId === occurrence);
      if (index < 0) return;
      const start = flatText(reported.slice(0, index)).length;
      apply(spliceFlatRange(reported, start, start + 1, []), start);
      return;
    }
    requestAnimationFrame(() => {
      const m = mention();
      if (m && getCaret(root) !== m.end) setMention(null);
    });
  }

  onMount(() => {
    props.ref?.(root);
    const fonts = (root.ownerDocument as Document & { fonts?: { ready: Promise<unknown> } }).fonts;
    void fonts?.ready.then(requestHeight);
  });

  return (
    <div class="prompt-editor-wrap">
      <div
        ref={root}
        class="prompt-editor"
        classList={{ empty: empty() && !isComposing() }}
        contentEditable={!props.readOnly}
        role="textbox"
        aria-multiline="true"
        aria-label={props.placeholder}
        aria-readonly={props.readOnly ? 'true' : 'false'}
        data-placeholder={props.placeholder}
        spellcheck={false}
        onBeforeInput={onBeforeInput}
        onInput={onInput}
        onKeyDown={onKeyDown}
        onPaste={onPaste}
        onMouseDown={(e) => {
          if ((e.target as Element).closest?.('[data-chip-remove]')) e.preventDefault();
        }}
        onClick={onEditorClick}
        onCompositionStart={() => {
          composing = true;
          setComposing(true);
          history.record(snapshot(), 'typing');
          props.onCompositionChange?.(true);
        }}
        onCompositionEnd={() => {
          composing = false;
          setComposing(false);
          props.onCompositionChange?.(false);
          report(readEditor(root));
          followInput(null);
        }}
      />
      <Show when={mention()}>
        <div class="mention-list" role="listbox" style={{ left: `${anchor()?.left ?? 0}px`, bottom: `${anchor()?.bottom ?? 0}px` }}>
          <Show
            when={rows().rows.length > 0}
            fallback={<div class="mention-empty">{props.attachments.length === 0 ? t.kNoAttachmentsYet : t.kNoMatchingAttachments}</div>}
          >
            <For each={rows().rows}>
              {(attachment, index) => (
                <div
                  class="mention-row"
                  role="option"
                  aria-selected={mention()?.active === index()}
                  classList={{ active: mention()?.active === index() }}
                  onMouseEnter={() => setMention((m) => (m ? { ...m, active: index() } : m))}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(attachment)}
                >
                  <span class="mention-icon">
                    <Show when={attachment.type === 'image' && attachment.previewUrl} fallback={<span class="prompt-chip-badge">{chipKindText(attachment.type, attachment.name)}</span>}>
                      <img src={attachment.previewUrl} alt="" />
                    </Show>
                  </span>
                  <span class="mention-name">{attachment.name}</span>
                  <span class="mention-kind">{attachment.type === 'image' ? 'IMG' : 'FILE'}</span>
                </div>
              )}
            </For>
            <Show when={rows().more > 0}>
              <button
                type="button"
                class="mention-more"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => setMention((m) => (m ? { ...m, expanded: true } : m))}
              >
                {t.moreMentionResults(rows().more)}
              </button>
            </Show>
          </Show>
        </div>
      </Show>
    </div>
  );
}
