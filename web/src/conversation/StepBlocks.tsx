// The collapsible blocks of an assistant message: tool steps and reasoning.
import { createMemo, For, onMount, Show } from 'solid-js';
import { exposeOnce } from './exposure';
import type { MessagePart, ToolPart } from '../model/message';
import * as t from '../texts';
import { summarizeStep, toolStepText, type StepSummary } from './displayBlocks';
import { Icon } from './icons';
import { wheelPixels } from './scrolling';

function StatusIcon(props: { status: string | undefined }) {
  return (
    <span class={`step-status step-status-${props.status ?? 'none'}`}>
      <Show when={props.status === 'pending' || props.status === 'running'}>
        <Icon name="spinner" size={14} class="spin-slow" />
      </Show>
      <Show when={props.status === 'completed'}>
        <Icon name="check" size={14} />
      </Show>
      <Show when={props.status === 'error'}>
        <Icon name="error" size={14} />
      </Show>
    </span>
  );
}

/**
 * A wheel over the step list scrolls the list by the event's distance, within its range; only
 * when the list moved is the conversation kept from scrolling too.
 */
function scrollListByWheel(list: HTMLElement, event: WheelEvent) {
  if (list.scrollHeight <= list.clientHeight) return;
  const max = list.scrollHeight - list.clientHeight;
  const before = list.scrollTop;
  const next = Math.min(max, Math.max(0, before + wheelPixels(event.deltaY, event.deltaMode, list.clientHeight)));
  if (next === before) return;
  list.scrollTop = next;
  event.preventDefault();
}

export function ToolStepBlock(props: {
  parts: ToolPart[];
  expanded: boolean;
  onToggle: () => void;
  onExposed?: () => void;
  summarize?: (part: MessagePart) => StepSummary;
}) {
  const summarize = () => props.summarize ?? summarizeStep;
  let element!: HTMLDivElement;
  onMount(() => exposeOnce(element, () => props.onExposed?.()));
  const last = createMemo(() => props.parts[props.parts.length - 1]);
  return (
    <div class="step-block" classList={{ expanded: props.expanded }} ref={element}>
      <button type="button" class="step-header" aria-expanded={props.expanded} onClick={() => props.onToggle()}>
        <Icon name={props.expanded ? 'stepsOpen' : 'steps'} size={14} />
        <span class="step-count">
          {t.kStepsLabel}
          {props.parts.length}
        </span>
        <span class="step-current">{last() ? toolStepText(last(), summarize()) : ''}</span>
        <Icon name={props.expanded ? 'chevronUp' : 'chevronDown'} size={14} />
      </button>
      <Show when={props.expanded}>
        <div class="step-list" onWheel={(event) => scrollListByWheel(event.currentTarget, event)}>
          <For each={props.parts}>
            {(part) => (
              <div class="step-row">
                <StatusIcon status={part.state?.status} />
                <span class="step-text">{toolStepText(part, summarize())}</span>
              </div>
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}

export function ReasoningBlock(props: { text: string; expanded: boolean; streaming: boolean; onToggle: () => void; onExposed?: () => void }) {
  let element!: HTMLDivElement;
  onMount(() => exposeOnce(element, () => props.onExposed?.()));
  return (
    <div class="reasoning-block" classList={{ expanded: props.expanded, streaming: props.streaming }} ref={element}>
      <button
        type="button"
        class="reasoning-header"
        aria-expanded={props.expanded}
        aria-label={props.expanded ? t.kReasoningCollapse : t.kReasoningExpand}
        onClick={() => props.onToggle()}
      >
        <Icon name="brain" size={14} />
        <span classList={{ shimmer: props.streaming }}>{t.kReasoningTitle}</span>
        <Icon name={props.expanded ? 'chevronUp' : 'chevronDown'} size={14} />
      </button>
      <div class="reasoning-body" aria-hidden={!props.expanded}>
        <div class="reasoning-text" classList={{ shimmer: props.streaming }}>
          {props.text || t.kReasoningEmpty}
        </div>
      </div>
    </div>
  );
}
