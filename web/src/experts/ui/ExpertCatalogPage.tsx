// The expert catalog page: one card per expert (pinned first), a detail dialog with example
// prompts, pins and "启用". Everything from the service is rendered as text.
import { createSignal, For, onMount, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';
import { screenErrorText } from '../../client/serviceClient';
import * as t from '../../texts';
import type { ExpertCatalogStore } from '../catalogStore';
import { ExpertIcon, type IconLoader } from './ExpertIcon';
import './experts.css';

export type PageOriginKind = 'composer' | 'nav' | 'intro';
export type Track = (event: string, properties: Record<string, unknown>) => void;

export interface ExpertCatalogPageProps {
  store: ExpertCatalogStore;
  /** Where the page was opened from; every analytics event carries it as `source`. */
  originKind: PageOriginKind | null;
  /** Uses the expert (with an example prompt's text), then the page closes. */
  onUse: (expert: Expert, promptText?: string) => void;
  loadIcon: IconLoader;
  toast: (text: string) => void;
  track: Track;
}

export const catalogErrorText = (failure: unknown) =>
  screenErrorText(failure, { service: t.kExpertServiceUnavailable, network: t.kExpertLoadFailed });

/** The first two tags joined, the line under a display name. */
export const tagLine = (expert: Expert) => expert.tags.slice(0, 2).join(' · ');

export function ExpertCatalogPage(props: ExpertCatalogPageProps) {
  const store = props.store;
  const [detail, setDetail] = createSignal<Expert | null>(null);
  const track = (event: string, extra: Record<string, unknown> = {}) => props.track(event, { source: props.originKind ?? 'unknown', ...extra });

  onMount(() => {
    store.refresh().catch((failure) => props.toast(catalogErrorText(failure)));
  });

  function togglePin(expert: Expert) {
    track('expert_pin_click', { expert_id: expert.id, pinned: !store.pins().includes(expert.id) });
    try {
      store.togglePin(expert.id);
    } catch {
      props.toast(t.kPinSaveFailed);
    }
  }

  const statusLine = () => {
    if (store.status() === 'error') return `${t.kExpertRefreshFailed}${store.catalog() ? t.kExpertShowingCached : t.kExpertCheckNetwork}`;
    if (store.status() === 'loading' && !store.catalog()) return t.kExpertLoading;
    if (store.catalog() && store.experts().length === 0) return t.kExpertNonePublished;
    return null;
  };

  return (
    <section class="expert-page" aria-labelledby="expert-page-title">
      <header class="expert-page-header">
        <h1 id="expert-page-title">{t.kExpertPageTitle}</h1>
        <p>{t.kExpertPageSubtitle}</p>
      </header>
      <Show when={statusLine()}>{(line) => <p class="expert-page-status">{line()}</p>}</Show>
      <div class="expert-grid">
        <For each={store.experts()}>
          {(expert) => {
            const pinned = () => store.pins().includes(expert.id);
            return (
              <article class="expert-card" classList={{ pinned: pinned() }}>
                <button
                  type="button"
                  class="expert-card-open"
                  aria-label={t.expertViewLabel(expert.name)}
                  onClick={() => {
                    track('expert_card_click', { expert_id: expert.id });
                    setDetail(expert);
                  }}
                >
                  <span class="expert-card-head">
                    <ExpertIcon expert={expert} size={40} loadIcon={props.loadIcon} />
                    <span class="expert-card-title">
                      <span class="expert-card-name">{expert.name}</span>
                      <span class="expert-card-tagline">{tagLine(expert)}</span>
                    </span>
                  </span>
                  <span class="expert-card-description">{expert.description}</span>
                  <span class="expert-tags">
                    <For each={expert.tags}>{(tag) => <span class="expert-tag">{tag}</span>}</For>
                  </span>
                </button>
                <div class="expert-card-actions">
                  <button
                    type="button"
                    class="expert-pin"
                    aria-label={t.expertPinLabel(expert.name, pinned())}
                    aria-pressed={pinned()}
                    onClick={() => togglePin(expert)}
                  >
                    <svg viewBox="0 0 16 16" aria-hidden="true">
                      <path d="M5 2h6l-1 4 3 3H9l-1 5-1-5H3l3-3z" />
                    </svg>
                  </button>
                  <button
                    type="button"
                    class="expert-use"
                    aria-label={t.expertUseLabel(expert.name)}
                    onClick={() => {
                      track('expert_list_start_click', { expert_id: expert.id });
                      props.onUse(expert);
                    }}
                  >
                    {t.kExpertUse}
                  </button>
                </div>
              </article>
            );
          }}
        </For>
      </div>
      <Show when={detail()}>
        {(expert) => (
          <ExpertDetailDialog
            expert={expert()}
            loadIcon={props.loadIcon}
            onClose={() => {
              track('expert_detail_close', { expert_id: expert().id });
              setDetail(null);
            }}
            onUse={(text) => {
              // Read before closing: the dialog's expert is gone once it closes.
              const chosen = expert();
              track(text === undefined ? 'expert_start_click' : 'expert_example_prompt_click', { expert_id: chosen.id });
              setDetail(null);
              props.onUse(chosen, text);
            }}
          />
        )}
      </Show>
    </section>
  );
}

export function ExpertDetailDialog(props: { expert: Expert; loadIcon: IconLoader; onClose: () => void; onUse: (promptText?: string) => void }) {
  return (
    <div class="expert-dialog-backdrop" onClick={(event) => event.target === event.currentTarget && props.onClose()}>
      <div class="expert-dialog" role="dialog" aria-modal="true" aria-labelledby="expert-dialog-title" onKeyDown={(event) => event.key === 'Escape' && props.onClose()}>
        <button type="button" class="expert-dialog-close" aria-label={t.kExpertDetailClose} onClick={() => props.onClose()}>
          ×
        </button>
        <ExpertIcon expert={props.expert} size={48} loadIcon={props.loadIcon} />
        <h2 id="expert-dialog-title">{props.expert.name}</h2>
        <div class="expert-tags">
          <For each={props.expert.tags}>{(tag) => <span class="expert-tag">{tag}</span>}</For>
        </div>
        <p class="expert-dialog-description">{props.expert.description}</p>
        <Show when={props.expert.example_prompts.length > 0}>
          <h3>{t.kExpertTryAsking}</h3>
          <div class="expert-examples">
            <For each={props.expert.example_prompts}>
              {(prompt) => (
                <button type="button" class="expert-example" title={prompt.text} onClick={() => props.onUse(prompt.text)}>
                  {prompt.text}
                </button>
              )}
            </For>
          </div>
        </Show>
        <button type="button" class="expert-dialog-use" onClick={() => props.onUse()}>
          {t.kExpertUse}
        </button>
      </div>
    </div>
  );
}
