// The quick prompts under the welcome composer: a scrolling row of capsules; choosing one puts its
// text into the composer and selects its expert for the new task.
import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';
import * as t from '../../texts';
import type { Capsule } from '../quickPrompts';
import type { Track } from './ExpertCatalogPage';
import './experts.css';

export interface QuickPromptRowProps {
  capsules: () => Capsule[];
  /** Refreshes the catalog once when a capsule has no expert yet. */
  refresh: () => Promise<void>;
  /** Replaces the composer text (attachments stay) and focuses the editor. */
  setComposerText: (text: string) => void;
  /** Selects the expert for the conversation selected when the capsule was chosen. */
  select: (expert: Expert) => void;
  taskId: string | null;
  disabled: boolean;
  /** The window is in full screen: larger buttons. */
  large?: boolean;
  track: Track;
}

// One line icon per built-in prompt.
const kPromptIcons: Record<string, string> = {
  'annual-report-ppt': 'M4 5h16v10H4zM12 15v4M8 19h8M8 11l3-3 2 2 3-3',
  'sales-data-analysis': 'M5 19V10M12 19V5M19 19v-6M3 19h18',
  'catl-market-review': 'M3 17l6-6 4 4 8-8M15 7h6v6',
  'xiaohongshu-note': 'M6 3h9l4 4v14H6zM9 12h7M9 16h5',
  'weekly-report': 'M4 6h16v14H4zM4 10h16M9 3v5M15 3v5',
};

function PromptIcon(props: { id: string }) {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
      <path d={kPromptIcons[props.id] ?? 'M12 5v14M5 12h14'} />
    </svg>
  );
}

export function QuickPromptRow(props: QuickPromptRowProps) {
  let row!: HTMLDivElement;
  const [atStart, setAtStart] = createSignal(true);
  const [atEnd, setAtEnd] = createSignal(true);
  const exposed = new Set<string>();
  const measure = () => {
    setAtStart(row.scrollLeft <= 1);
    setAtEnd(row.scrollWidth - row.clientWidth - row.scrollLeft <= 1);
  };
  onMount(() => {
    measure();
    const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    resize?.observe(row);
    const seen =
      typeof IntersectionObserver === 'undefined'
        ? null
        : new IntersectionObserver(
            (entries) => {
              for (const entry of entries) {
                const id = (entry.target as HTMLElement).dataset.promptId!;
                if (!entry.isIntersecting || exposed.has(id)) continue;
                exposed.add(id);
                const capsule = props.capsules().find((c) => c.prompt.id === id);
                props.track('expert_prompt_capsule_exposure', { expert_id: capsule?.expert?.id ?? null, prompt_id: id, session_id: props.taskId });
              }
            },
            { root: row, threshold: 0.5 },
          );
    for (const button of row.querySelectorAll('[data-prompt-id]')) seen?.observe(button);
    onCleanup(() => {
      resize?.disconnect();
      seen?.disconnect();
    });
  });

  async function choose(capsule: Capsule) {
    const taskId = props.taskId;
    props.track('expert_prompt_capsule_click', { expert_id: capsule.expert?.id ?? null, prompt_id: capsule.prompt.id, session_id: taskId });
    props.setComposerText(capsule.prompt.text);
    let expert = capsule.expert;
    if (!expert) {
      await props.refresh().catch(() => {});
      expert = props.capsules().find((c) => c.prompt.id === capsule.prompt.id)?.expert ?? null;
    }
    if (expert) props.select(expert);
  }

  return (
    <div class="quick-prompts">
      <Show when={!atStart()}>
        <button type="button" class="quick-prompts-edge left" aria-label={t.kQuickPromptsBack} onClick={() => row.scrollTo({ left: 0, behavior: 'smooth' })}>
          ‹
        </button>
      </Show>
      <div class="quick-prompts-row" role="group" aria-label={t.kQuickPromptsLabel} ref={row} onScroll={measure}>
        <For each={props.capsules()}>
          {(capsule) => (
            <button
              type="button"
              class="quick-prompt"
              classList={{ large: props.large === true }}
              data-prompt-id={capsule.prompt.id}
              title={capsule.prompt.text}
              aria-label={t.quickPromptLabel(capsule.expertName, capsule.label)}
              disabled={props.disabled}
              onClick={() => void choose(capsule)}
            >
              <PromptIcon id={capsule.prompt.id} />
              {capsule.label}
            </button>
          )}
        </For>
      </div>
      <Show when={!atEnd()}>
        <button type="button" class="quick-prompts-edge right" aria-label={t.kQuickPromptsMore} onClick={() => row.scrollTo({ left: row.scrollWidth, behavior: 'smooth' })}>
          ›
        </button>
      </Show>
    </div>
  );
}
