// The notice at the top of the conversation that other tasks wait for the user, with a button that
// opens the one whose request arrived last.
import { createEffect, createMemo, createSignal, on, onMount, Show, type Accessor } from 'solid-js';
import { exposeOnce } from '../conversation/exposure';
import { Icon } from '../conversation/icons';
import { useConversationServices } from '../conversation/services';
import * as t from '../texts';
import { noticeEntries, pendingType, pruneDismissed, shownEntries } from './pendingNotice';

export function PendingRequestNotice(props: { currentSessionId: Accessor<string | null> }) {
  const services = useConversationServices();
  const [marks, setMarks] = createSignal<Map<string, string>>(new Map());
  const [navigating, setNavigating] = createSignal(false);
  const entries = createMemo(() => noticeEntries(services.pendingRequests(), services.pendingOffers()));

  createEffect(on(entries, (list) => setMarks((current) => pruneDismissed(current, list)), { defer: true }));
  createEffect(on(props.currentSessionId, (id) => setMarks((current) => pruneDismissed(current, entries(), id)), { defer: true }));

  const shown = createMemo(() => shownEntries(entries(), props.currentSessionId(), marks()));

  async function view() {
    const entry = shown()[0];
    if (!entry || navigating()) return;
    services.track('pending_notice_clicked', {
      task_id: entry.sessionId,
      pending_task_count: shown().length,
      pending_type: pendingType(entry.requestTypes),
    });
    setMarks((current) => new Map(current).set(entry.sessionId, entry.requestKey));
    setNavigating(true);
    try {
      await services.viewPendingTask(entry.sessionId);
    } catch {
      setMarks((current) => {
        if (current.get(entry.sessionId) !== entry.requestKey) return current;
        const next = new Map(current);
        next.delete(entry.sessionId);
        return next;
      });
    } finally {
      setNavigating(false);
    }
  }

  return (
    <Show when={shown().length > 0}>
      <NoticeBody count={shown().length} requestKey={shown()[0].requestKey} disabled={navigating()} onView={() => void view()} />
    </Show>
  );
}

function NoticeBody(props: { count: number; requestKey: string; disabled: boolean; onView: () => void }) {
  const services = useConversationServices();
  const reported = new Set<string>();
  let element!: HTMLDivElement;
  onMount(() =>
    exposeOnce(element, () => {
      if (reported.has(props.requestKey)) return;
      reported.add(props.requestKey);
      services.track('pending_notice_exposed', { pending_task_count: props.count });
    }),
  );
  return (
    <div class="pending-notice" ref={element}>
      <span class="pulse-dot" />
      <span>{t.kPendingNoticeText}</span>
      <button type="button" class="link-button" aria-label={t.pendingNoticeLabel(props.count)} disabled={props.disabled} onClick={() => props.onView()}>
        {t.kPendingNoticeButton}
        <Icon name="arrowRight" size={14} />
      </button>
    </div>
  );
}
