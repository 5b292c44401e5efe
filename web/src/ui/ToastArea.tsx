import { For } from 'solid-js';
import type { Toasts } from './toasts';

export function ToastArea(props: { toasts: Toasts }) {
  return (
    <div class="toast-area" role="status">
      <For each={props.toasts.items()}>{(toast) => <div class={`toast toast-${toast.kind}`}>{toast.text}</div>}</For>
    </div>
  );
}
