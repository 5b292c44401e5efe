// The expert parts of the conversation view: the card of a waiting offer (or the line shown while
// the expert's runtime is prepared) under the messages, the heading of an assistant message that
// an expert ran, and the banner that blocks new tasks while the old runtime's stop is unconfirmed.
import { createEffect, on, onCleanup, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';
import { isObject } from '../../model/json';
import * as t from '../../texts';
import { useExpertUi } from './context';
import { ExpertIcon } from './ExpertIcon';
import { ExpertPreparingLine, OfferCard, OwnershipBanner } from './OfferCard';

/** Under the messages of the selected conversation: the offer card, or the preparing line. */
export function ExpertTaskSlot(props: { sessionId: string | null; now?: () => number }) {
  const ui = useExpertUi();
  const task = () => (ui && props.sessionId ? ui.experts.turns().get(props.sessionId) ?? null : null);
  const offer = () => {
    const current = task();
    return current?.phase === 'waiting' ? current.offer : null;
  };
  const preparing = () => !offer() && (task()?.phase === 'initializing' || task()?.phase === 'preparing');
  return (
    <>
      <Show when={offer()} keyed>
        {(waiting) => (
          <Exposed
            event={waiting.question.kind === 'recommend' ? 'expert_recommendation_exposure' : 'expert_mismatch_card_exposure'}
            properties={{ task_id: props.sessionId, expert_id: waiting.target.id, request_id: waiting.requestId }}
          >
            <OfferCard
              kind={waiting.question.kind}
              target={waiting.target}
              expiresAt={waiting.expiresAt}
              now={props.now ?? Date.now}
              loadIcon={ui!.loadIcon}
              onResolve={(accepted) => void ui!.experts.resolve(props.sessionId!, waiting.requestId, accepted)}
            />
          </Exposed>
        )}
      </Show>
      <Show when={preparing()}>
        <ExpertPreparingLine />
      </Show>
    </>
  );
}

/** Records `event` the first time at least half of the content is visible. */
function Exposed(props: { event: string; properties: Record<string, unknown>; children: unknown }) {
  const ui = useExpertUi();
  let box!: HTMLDivElement;
  let sent = false;
  const send = () => {
    if (sent) return;
    sent = true;
    ui?.track(props.event, props.properties);
  };
  createEffect(
    on(
      () => box,
      (element) => {
        if (typeof IntersectionObserver === 'undefined') return send();
        const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && send(), { threshold: 0.5 });
        observer.observe(element);
        onCleanup(() => observer.disconnect());
      },
    ),
  );
  return <div ref={box}>{props.children as never}</div>;
}

/** The expert record a message carries, when it has a name to show. */
export function messageExpert(value: unknown): Pick<Expert, 'name' | 'icon_url'> | null {
  if (!isObject(value) || typeof value.name !== 'string' || value.name === '') return null;
  return { name: value.name, icon_url: typeof value.icon_url === 'string' ? value.icon_url : '' };
}

/** The heading of an assistant message an expert ran: its icon and name, and a working line while it runs. */
export function ExpertHeading(props: { expert: unknown; running: boolean }) {
  const ui = useExpertUi();
  const expert = () => messageExpert(props.expert);
  return (
    <Show when={ui && expert()}>
      {(shown) => (
        <div class="expert-heading">
          <ExpertIcon expert={shown()} size={20} loadIcon={ui!.loadIcon} />
          <span class="expert-heading-name">{shown().name}</span>
          <Show when={props.running}>
            <span class="expert-heading-working">
              {t.kExpertWorking}
              <span class="expert-ellipsis" aria-hidden="true">
                <span>.</span>
                <span>.</span>
                <span>.</span>
              </span>
            </span>
          </Show>
        </div>
      )}
    </Show>
  );
}

/** The recovery banner while the old runtime's tasks are not confirmed stopped. */
export function ExpertOwnershipSlot() {
  const ui = useExpertUi();
  return (
    <Show when={ui?.experts.ownershipBlocked()}>
      <OwnershipBanner retrying={ui!.experts.ownershipRetrying()} onRetry={() => void ui!.experts.retryOwnership()} />
    </Show>
  );
}
