// A small pop-up menu of the sidebar: closes on a choice, on Escape and on a press outside.
import { For, onCleanup, onMount, Show } from 'solid-js';

export interface MenuItem {
  label: string;
  onSelect: () => void;
  /** Shown as a tooltip and in the accessible label while the entry is disabled. */
  disabledReason?: string | null;
  disabled?: boolean;
  pressed?: boolean;
  danger?: boolean;
  title?: string;
}

export function Menu(props: { items: MenuItem[]; onClose: (byPointer: boolean) => void; class?: string }) {
  let element!: HTMLDivElement;
  const onDown = (event: MouseEvent) => {
    if (!element.contains(event.target as Node)) props.onClose(true);
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') props.onClose(false);
  };
  onMount(() => {
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey);
    element.querySelector<HTMLButtonElement>('button:not([aria-disabled="true"])')?.focus({ preventScroll: true });
  });
  onCleanup(() => {
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey);
  });
  return (
    <div ref={element} class={`menu ${props.class ?? ''}`} role="menu" onClick={(e) => e.stopPropagation()}>
      <For each={props.items}>
        {(item) => {
          const disabled = () => item.disabled === true || Boolean(item.disabledReason);
          return (
            <button
              type="button"
              role="menuitem"
              class="menu-item"
              classList={{ danger: item.danger, disabled: disabled() }}
              aria-disabled={disabled() ? 'true' : undefined}
              aria-pressed={item.pressed === undefined ? undefined : item.pressed}
              aria-label={item.disabledReason ? `${item.label}，${item.disabledReason}` : undefined}
              title={item.disabledReason ?? item.title}
              onClick={(event) => {
                if (disabled()) return;
                props.onClose(event.detail > 0);
                item.onSelect();
              }}
            >
              <span>{item.label}</span>
              <Show when={item.disabledReason}>
                <span class="menu-tooltip" role="tooltip">
                  {item.disabledReason}
                </span>
              </Show>
            </button>
          );
        }}
      </For>
    </div>
  );
}
