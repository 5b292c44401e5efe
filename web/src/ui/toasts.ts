// Short notices at the edge of the window.
import { createSignal } from 'solid-js';

export type ToastKind = 'info' | 'success' | 'warning' | 'error';
export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
}

export const kToastDurationMs = 4000;

export function createToasts() {
  const [items, setItems] = createSignal<Toast[]>([]);
  let next = 0;
  function show(text: string, kind: ToastKind = 'info') {
    next += 1;
    const id = next;
    setItems((list) => [...list, { id, text, kind }]);
    setTimeout(() => setItems((list) => list.filter((toast) => toast.id !== id)), kToastDurationMs);
  }
  return {
    items,
    show,
    success: (text: string) => show(text, 'success'),
    warning: (text: string) => show(text, 'warning'),
    error: (text: string) => show(text, 'error'),
  };
}

export type Toasts = ReturnType<typeof createToasts>;
