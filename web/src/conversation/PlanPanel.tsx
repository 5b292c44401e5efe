// The plan over the composer (the agent's todo list) and the quick navigation between the user's
// own messages at the list's right edge.
import { createComputed, createMemo, For, onMount, Show } from 'solid-js';
import type { Todo } from '../model/message';
import * as t from '../texts';
import { Icon } from './icons';

export type PlanStatus = 'done' | 'in_progress' | 'pending';

export function planTasks(todos: readonly Todo[]): { id: string; title: string; status: PlanStatus }[] {
  return todos
    .filter((todo) => typeof todo.content === 'string' && todo.content.trim() !== '')
    .map((todo) => ({
      id: todo.id,
      title: todo.content,
      status: todo.status === 'completed' ? 'done' : todo.status === 'in_progress' ? 'in_progress' : 'pending',
    }));
}

export function PlanPanel(props: { todos: readonly Todo[]; expanded: boolean; onToggle: () => void }) {
  const tasks = createMemo(() => planTasks(props.todos));
  const done = () => tasks().filter((task) => task.status === 'done').length;
  // Where the list was read: a collapsed list is gone from the page, so its position is kept here
  // and given back when it opens again (the same plan only; another plan starts at its top).
  let listTop = 0;
  let plan = '';
  createComputed(() => {
    const ids = tasks().map((task) => task.id).join('\n');
    if (ids !== plan) listTop = 0;
    plan = ids;
  });
  return (
    <Show when={tasks().length > 0}>
      <div class="plan-panel" classList={{ expanded: props.expanded }}>
        <div class="plan-header">
          <Icon name="plan" size={15} />
          <span class="plan-title">
            {t.kPlanTitle}
            {done()}/{tasks().length}
          </span>
          <button
            type="button"
            class="icon-button"
            title={props.expanded ? t.kPlanCollapse : t.kPlanExpand}
            aria-label={props.expanded ? t.kPlanCollapse : t.kPlanExpand}
            aria-expanded={props.expanded}
            onClick={() => props.onToggle()}
          >
            <Icon name={props.expanded ? 'chevronDown' : 'chevronUp'} size={14} />
          </button>
        </div>
        <Show when={props.expanded}>
          <div class="plan-list" ref={(list) => onMount(() => (list.scrollTop = listTop))} onScroll={(event) => (listTop = event.currentTarget.scrollTop)}>
            <For each={tasks()}>
              {(task) => (
                <div class={`plan-row plan-${task.status}`}>
                  <Show when={task.status === 'done'}>
                    <Icon name="check" size={14} />
                  </Show>
                  <Show when={task.status === 'in_progress'}>
                    <Icon name="spinner" size={14} class="spin-slow" />
                  </Show>
                  <Show when={task.status === 'pending'}>
                    <Icon name="circle" size={14} />
                  </Show>
                  <span class="plan-row-title">{task.title}</span>
                </div>
              )}
            </For>
          </div>
        </Show>
      </div>
    </Show>
  );
}

export function MessageAnchorNav(props: {
  items: readonly { index: number; text: string }[];
  active: number;
  onClick: (position: number) => void;
  onHover: (position: number) => void;
}) {
  return (
    <nav class="anchor-nav" aria-label={t.kAnchorNavLabel}>
      <For each={props.items}>
        {(item, position) => (
          <button
            type="button"
            class="anchor-bar"
            classList={{ active: position() === props.active }}
            aria-label={item.text}
            onClick={() => props.onClick(position())}
            onMouseEnter={() => props.onHover(position())}
          >
            <span class="anchor-line" />
            <span class="anchor-tip">{item.text}</span>
          </button>
        )}
      </For>
    </nav>
  );
}
