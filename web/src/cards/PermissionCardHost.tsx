// The hosts that show the selected task's active request at the end of the conversation. Each
// request gets a card of its own; the host remembers, per request, the seconds an approval has
// left and the deadline of a question, so switching tasks and back resumes where it stood. A card
// stays until the store has taken the answer: a failed answer brings the card back, answerable,
// with its countdown or deadline kept.
import { createMemo, createSignal, Show, type Accessor } from 'solid-js';
import type { QuestionAnswers } from '../bridge/commands';
import type { PendingPermission } from '../model/permission';
import { useConversationServices } from '../conversation/services';
import { decisionRecordId } from '../stores/session/decisionRecords';
import { ApprovalCard } from './ApprovalCard';
import { kApprovalSeconds, questionDeadline, questionRemaining } from './countdown';
import { QuestionCard } from './QuestionCard';

/** What the hosts remember across cards; lives as long as the session page. */
export function createCardMemory() {
  return {
    remaining: new Map<string, number>(),
    deadlines: new Map<string, number>(),
    /** Requests whose automatic answer failed: they wait for a click instead of answering again. */
    noAuto: new Set<string>(),
  };
}
export type CardMemory = ReturnType<typeof createCardMemory>;

interface HostProps {
  request: Accessor<PendingPermission | null>;
  /** The ids of the decision records in the conversation (`createDecisionRecords`). */
  records: Accessor<ReadonlySet<string>>;
  busy: Accessor<boolean>;
  memory: CardMemory;
}

export function ApprovalCardHost(props: HostProps & { respond: (id: string, decision: 'approved' | 'denied') => Promise<boolean> }) {
  const [generation, setGeneration] = createSignal(0);
  const request = createMemo(() => {
    const r = props.request();
    return r && (r.request_type === 'exec' || r.request_type === 'patch') ? r : null;
  });
  // The store shows the decision record while the answer is on its way; it stands in for the card.
  const shown = createMemo(() => {
    const r = request();
    return r && !props.records().has(decisionRecordId('approval', r.id)) ? r : null;
  });
  const keyed = createMemo(() => {
    const r = shown();
    return r ? { request: r, generation: generation() } : null;
  });

  async function answer(r: PendingPermission, decision: 'approved' | 'denied', auto: boolean) {
    const left = props.memory.remaining.get(r.id);
    props.memory.remaining.delete(r.id);
    const taken = await props.respond(r.id, decision);
    if (taken) return;
    if (left !== undefined) props.memory.remaining.set(r.id, auto ? 0 : left);
    if (auto) props.memory.noAuto.add(r.id);
    setGeneration((n) => n + 1);
  }

  return (
    <Show when={keyed()} keyed>
      {(current) => (
        <ApprovalCard
          request={current.request}
          initialRemaining={props.memory.remaining.get(current.request.id) ?? kApprovalSeconds}
          countdown={!props.memory.noAuto.has(current.request.id)}
          isActive={() => props.request()?.id === current.request.id}
          onRemainingChange={(left) => props.memory.remaining.set(current.request.id, left)}
          onConfirm={(trigger) => void answer(current.request, 'approved', trigger === 'auto')}
          onCancel={() => void answer(current.request, 'denied', false)}
        />
      )}
    </Show>
  );
}

export function QuestionCardHost(
  props: HostProps & {
    respond: (id: string, answers: QuestionAnswers) => Promise<boolean>;
    updateDraft: (id: string, answers: QuestionAnswers) => void;
  },
) {
  const services = useConversationServices();
  const now = services.now ?? Date.now;
  const [generation, setGeneration] = createSignal(0);
  const request = createMemo(() => {
    const r = props.request();
    if (!r || r.request_type !== 'user_input') return null;
    return props.records().has(decisionRecordId('user-input', r.id)) ? null : r;
  });
  const keyed = createMemo(() => {
    const r = request();
    return r ? { request: r, generation: generation() } : null;
  });
  const deadlineOf = (r: PendingPermission) => {
    let deadline = props.memory.deadlines.get(r.id);
    if (deadline === undefined) {
      deadline = questionDeadline(r.time);
      props.memory.deadlines.set(r.id, deadline);
    }
    return deadline;
  };

  async function answer(r: PendingPermission, answers: QuestionAnswers, timedOut: boolean) {
    const taken = await props.respond(r.id, answers);
    if (taken) {
      props.memory.deadlines.delete(r.id);
      return;
    }
    if (timedOut) props.memory.noAuto.add(r.id);
    setGeneration((n) => n + 1);
  }

  return (
    <Show when={keyed()} keyed>
      {(current) => {
        const r = current.request;
        const remaining = questionRemaining(deadlineOf(r), now());
        return (
          <QuestionCard
            questions={r.request_type === 'user_input' ? r.request.questions : []}
            busy={props.busy()}
            initialRemaining={remaining}
            timeLimit={!props.memory.noAuto.has(r.id)}
            onAnswersChange={(answers) => props.updateDraft(r.id, answers)}
            onSubmit={(answers) => void answer(r, answers, remaining <= 0 || now() >= deadlineOf(r))}
          />
        );
      }}
    </Show>
  );
}
