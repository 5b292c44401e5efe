// The middle column of the session page: the task's header, the root's error line, the messages
// with the request cards and the thinking indicator at their end, the plan panel and the composer
// under them, and the quick navigation at the right edge.
import './conversation.css';
import '../cards/cards.css';
import { createComputed, createEffect, createMemo, createRenderEffect, createSignal, For, Index, on, onCleanup, onMount, Show, untrack, type JSX } from 'solid-js';
import { PendingRequestNotice } from '../cards/PendingRequestNotice';
import { ApprovalCardHost, createCardMemory, QuestionCardHost } from '../cards/PermissionCardHost';
import { ExpertHeading, ExpertOwnershipSlot, ExpertTaskSlot } from '../experts/ui/ConversationExperts';
import { messageEdits, type MessageEntry } from '../model/message';
import { createDecisionRecords, decisionRecordId } from '../stores/session/decisionRecords';
import type { SessionContextValue } from '../stores/session/sessionContext';
import * as t from '../texts';
import { AssistantMessage, AssistantMessageActions, ThinkingIndicator, type ExpandedSet } from './AssistantParts';
import {
  anchorItems,
  indicatorKind,
  roundParts,
  showsActions,
  showsAssistantMessage,
  showsStandaloneThinking,
  showsUserMessage,
} from './displayBlocks';
import { Icon } from './icons';
import { MessageAnchorNav, PlanPanel } from './PlanPanel';
import { createScrollFollow } from './scrollFollow';
import { kToggleQuietMs } from './scrolling';
import { useConversationServices } from './services';
import { UserMessageBubble } from './UserMessageBubble';

export const kTipIntervalMs = 4_000;
export const kFirstDrawnRows = 40;
export const kDrawnRowsPage = 60;
export const kMostDrawnRows = 160;
const kDrawEarlierPx = 400;
export const kWideColumnPx = 568;

/** A random tip other than `current`. */
export function nextTip(tips: readonly string[], current: string | null, random: () => number = Math.random): string {
  const choices = tips.filter((tip) => tip !== current);
  return choices[Math.floor(random() * choices.length) % choices.length] ?? tips[0];
}

export interface ConversationViewProps {
  session: SessionContextValue;
  error: () => string | null;
  /** The floating composer under the list. */
  composer?: () => JSX.Element;
  /** A send is running: a task that has no messages yet (its first send) shows no composer. */
  sending?: () => boolean;
  /** What shows with no task selected (the welcome page with its composer). */
  welcome?: () => JSX.Element;
  /** What comes before the title at the header's left end (the task sidebar's toggle). */
  headerLead?: () => JSX.Element;
  /** Buttons at the header's right end (the right sidebar's). */
  headerActions?: () => JSX.Element;
}

export function ConversationView(props: ConversationViewProps) {
  const session = props.session;
  const services = useConversationServices();
  const now = services.now ?? Date.now;
  const memory = createCardMemory();

  // View state that outlives task switches.
  const [expanded, setExpanded] = createSignal<ReadonlySet<string>>(new Set());
  let lastToggleAt = -Infinity;
  const expandedSet: ExpandedSet = {
    has: (key) => expanded().has(key),
    toggle: (key) => {
      lastToggleAt = now();
      setExpanded((current) => {
        const next = new Set(current);
        if (!next.delete(key)) next.add(key);
        return next;
      });
    },
  };
  const reportToggle = (kind: 'reasoning' | 'tool_steps', open: boolean) =>
    services.track(kind === 'reasoning' ? 'reasoning_toggled' : 'tool_steps_toggled', { expanded: open, task_id: session.selectedSessionId() });

  const messages = session.messages;
  const running = () => session.selectedSessionStatus() === 'running';
  const active = session.activePermission;
  const records = createDecisionRecords(messages);
  const questionActive = createMemo(() => {
    const r = active();
    return !!r && r.request_type === 'user_input' && !records().has(decisionRecordId('user-input', r.id));
  });
  const offerOpen = () => {
    const id = session.selectedSessionId();
    return !!id && services.pendingOffers().has(id);
  };
  const title = createMemo(() => {
    const id = session.selectedSessionId();
    const found = id ? session.sessions().find((s) => s.id === id) : undefined;
    return found?.title?.trim() || t.kNewTaskTitle;
  });

  // The thinking tip: a random one when running starts, another every four seconds.
  const [tip, setTip] = createSignal<string>(t.thinkingTips[0]);
  let runNumber = 0;
  createEffect(
    on(running, (isRunning) => {
      if (!isRunning) return;
      runNumber += 1;
      setTip(nextTip(t.thinkingTips, null));
      const timer = setInterval(() => setTip((current) => nextTip(t.thinkingTips, current)), kTipIntervalMs);
      onCleanup(() => clearInterval(timer));
    }),
  );
  const exposedIndicators = new Set<string>();
  const reportIndicator = (kind: 'thinking' | 'executing') => {
    const key = `${runNumber}:${kind}`;
    if (exposedIndicators.has(key)) return;
    exposedIndicators.add(key);
    services.track(kind === 'thinking' ? 'thinking_exposed' : 'executing_exposed', { task_id: session.selectedSessionId() });
  };

  // The plan panel starts collapsed for every task.
  const [planExpanded, setPlanExpanded] = createSignal(false);
  createEffect(on([session.selectedSessionId, () => messages().length === 0], () => setPlanExpanded(false)));

  // Scrolling.
  let list!: HTMLDivElement;
  // The list is drawn in two parts: the settled rounds, whose entries a streamed increment never
  // touches (so their part of the page is not even compared again), and the last round. Rows read
  // the memos below rather than the list, so an increment reaches only the rows of its round.
  // (Signals written from a computation, not memos: a memo that re-runs marks all its readers
  // stale even when its value stays, and every row reads these two.)
  const [lastIndex, setLastIndex] = createSignal(-1);
  const [lastRoundStart, setLastRoundStart] = createSignal(0);
  createComputed(() => {
    const list = messages();
    let at = list.length - 1;
    while (at > 0 && list[at].info.role !== 'user') at -= 1;
    setLastIndex(list.length - 1);
    setLastRoundStart(Math.max(0, at));
  });
  // A long conversation opens with its last rows drawn; earlier rows are drawn in pages as the
  // list reaches its top, so opening and memory follow what is read, not the conversation's length.
  const [drawnFrom, setDrawnFrom] = createSignal(0);
  let firstEntry: MessageEntry | undefined;
  createComputed(() => {
    const list = messages();
    if (list[0] === firstEntry && drawnFrom() <= list.length) return;
    firstEntry = list[0];
    setDrawnFrom(Math.max(0, list.length - kFirstDrawnRows));
  });
  const settled = createMemo(() => messages().slice(drawnFrom(), Math.max(drawnFrom(), lastRoundStart())), [], { equals: sameEntries });
  const live = createMemo(() => messages().slice(Math.max(drawnFrom(), lastRoundStart())));
  const liveStart = () => Math.max(drawnFrom(), lastRoundStart());
  const settledAnchors = createMemo(() => anchorItems(settled()).map((item) => ({ ...item, index: item.index + drawnFrom() })));
  const drawEarlier = () => {
    if (drawnFrom() === 0 || !list) return;
    const before = list.scrollHeight;
    setDrawnFrom((from) => Math.max(0, from - kDrawnRowsPage));
    // Keep the rows in view where they were.
    list.scrollTop += list.scrollHeight - before;
  };
  const anchors = createMemo(() => [
    ...settledAnchors(),
    ...anchorItems(live()).map((item) => ({ ...item, index: item.index + liveStart() })),
  ]);
  // The drawn rows by message index, so finding the anchor rows reads no selector.
  const rowElements = new Map<number, HTMLElement>();
  const anchorRows = () => anchors().map((item) => rowElements.get(item.index)).filter((row): row is HTMLElement => !!row);
  const scroll = createScrollFollow({ anchorRows });
  const stickToEnd = () => {
    if (scroll.following() && now() - lastToggleAt >= kToggleQuietMs) {
      // A list that follows its end keeps a bounded number of rows drawn: the oldest go as new
      // ones come (they are drawn again when the list is scrolled up to them).
      const length = messages().length;
      if (length - drawnFrom() > kMostDrawnRows) setDrawnFrom(Math.max(0, length - kFirstDrawnRows));
      scroll.jumpToEnd();
    } else scroll.measure();
  };
  createEffect(on(session.selectedSessionId, () => scroll.reset(), { defer: true }));
  createEffect(on([messages, messageEdits, running, () => active()?.id, () => active()?.request_type], stickToEnd, { defer: true }));
  createEffect(on(services.sending, (sending) => sending && scroll.follow(), { defer: true }));
  createEffect(
    on(
      services.scrollToPermissionTrigger,
      () => {
        scroll.follow();
        requestAnimationFrame(() => scroll.jumpToEnd());
      },
      { defer: true },
    ),
  );
  let content!: HTMLDivElement;
  // The list exists only while a task is selected: it is attached when it is drawn.
  const listDrawn = () => {
    scroll.attach(list);
    scroll.jumpToEnd();
    // Content that grows by itself (pictures, highlighting, opening blocks) keeps a following list at its end.
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(() => stickToEnd());
      observer.observe(content);
      observer.observe(list);
      onCleanup(() => observer.disconnect());
    }
    onCleanup(scroll.dispose);
  };

  // The notice shows only in a column wider than 568 px.
  const [wide, setWide] = createSignal(true);
  let column!: HTMLDivElement;
  onMount(() => {
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWide(column.clientWidth > kWideColumnPx));
    observer.observe(column);
    onCleanup(() => observer.disconnect());
  });

  const showScrollButton = () => !scroll.nearEnd() && scroll.scrollable();
  let scrollButtonShown = false;
  createEffect(() => {
    const shown = showScrollButton();
    if (shown && !scrollButtonShown) services.track('scroll_to_bottom_exposed', { task_id: session.selectedSessionId() });
    scrollButtonShown = shown;
  });
  const anchorsVisible = () => scroll.scrollable() && anchors().length >= 2;
  createEffect(on(anchorsVisible, (visible) => visible && services.track('conversation_anchors_exposed', { anchor_count: anchors().length }), { defer: true }));

  const scrollToEnd = () => {
    services.track('scroll_to_bottom_clicked', { generation_status: running() ? 'generating' : 'completed' });
    scroll.setActive(Math.max(0, anchors().length - 1));
    scroll.scrollToEndSmoothly();
  };
  const clickAnchor = (position: number) => {
    const item = anchors()[position];
    const row = item && rowElements.get(item.index);
    services.track('conversation_anchor_clicked', { anchor_index: position, anchor_count: anchors().length });
    if (!row) return;
    scroll.setActive(position);
    scroll.scrollToRow(row);
  };

  const row = (entry: () => MessageEntry, index: () => number) => (
    <MessageRow
      entry={entry()}
      index={index()}
      messages={messages}
      running={running()}
      isLast={index() === lastIndex()}
      inLastRound={index() >= lastRoundStart()}
      questionActive={questionActive()}
      expanded={expandedSet}
      reportToggle={reportToggle}
      tip={tip()}
      reportIndicator={reportIndicator}
      session={session}
      rows={rowElements}
    />
  );

  const standaloneThinking = () =>
    showsStandaloneThinking({ messages: messages(), running: running(), offerOpen: offerOpen(), questionActive: questionActive() });

  return (
    <div class="conversation-column" ref={column}>
      <header class="conversation-header">
        {props.headerLead?.()}
        <h1 class="conversation-title" title={session.selectedSessionId() ? title() : ''}>
          {session.selectedSessionId() ? title() : ''}
        </h1>
        <div class="header-actions">
          <Show when={wide()}>
            <PendingRequestNotice currentSessionId={session.selectedSessionId} />
          </Show>
          {props.headerActions?.()}
        </div>
      </header>
      <Show when={props.error()}>
        <div class="conversation-error" role="alert">
          <Icon name="warning" size={16} />
          <span>{props.error()}</span>
        </div>
      </Show>
      <ExpertOwnershipSlot />
      <Show when={session.selectedSessionId()} fallback={<div class="welcome-slot">{props.welcome?.()}</div>}>
        <div class="message-area">
          <div
            class="message-list"
            ref={list}
            onScroll={() => {
              scroll.onScroll();
              if (list.scrollTop < kDrawEarlierPx) drawEarlier();
            }}
            onWheel={() => scroll.onUserInput()}
            onTouchStart={() => scroll.onUserInput()}
          >
            <div class="message-content" ref={content}>
              <WhenMounted run={listDrawn} />
              <For each={settled()}>{(entry, index) => row(() => entry, () => drawnFrom() + index())}</For>
              <Index each={live()}>{(entry, index) => row(entry, () => liveStart() + index)}</Index>
              <QuestionCardHost
                request={active}
                records={records}
                busy={session.permissionReplyBusy}
                memory={memory}
                respond={session.respondUserInput}
                updateDraft={session.updateDraftUserInputAnswers}
              />
              <ApprovalCardHost request={active} records={records} busy={session.permissionReplyBusy} memory={memory} respond={session.respondPermission} />
              <ExpertTaskSlot sessionId={session.selectedSessionId()} now={now} />
              <Show when={standaloneThinking()}>
                <div class="message assistant">
                  <ThinkingIndicator tip={tip()} kind="thinking" onExposed={() => reportIndicator('thinking')} />
                </div>
              </Show>
            </div>
          </div>
          <Show when={anchorsVisible()}>
            <MessageAnchorNav
              items={anchors()}
              active={scroll.active()}
              onClick={clickAnchor}
              onHover={(position) => services.track('conversation_anchor_hovered', { anchor_index: position })}
            />
          </Show>
        </div>
        {/* A task left without messages (its first send failed) keeps its composer, so its text can be sent again. */}
        <Show when={messages().length > 0 || !props.sending?.()}>
          <div class="input-area">
            <Show when={showScrollButton()}>
              <button type="button" class="scroll-to-end" classList={{ running: running() }} title={t.kScrollToBottom} aria-label={t.kScrollToBottom} onClick={scrollToEnd}>
                <Icon name="arrowDown" size={16} />
              </button>
            </Show>
            <PlanPanel todos={session.todos()} expanded={planExpanded()} onToggle={() => setPlanExpanded((v) => !v)} />
            {props.composer?.()}
          </div>
        </Show>
      </Show>
    </div>
  );
}

/** Runs `run` once its place in the page is drawn, with clean-ups tied to that place. */
function WhenMounted(props: { run: () => void }) {
  onMount(() => props.run());
  return null;
}

const sameEntries = (a: readonly MessageEntry[], b: readonly MessageEntry[]) => a.length === b.length && a.every((entry, i) => entry === b[i]);

function MessageRow(props: {
  entry: MessageEntry;
  index: number;
  messages: () => MessageEntry[];
  running: boolean;
  isLast: boolean;
  inLastRound: boolean;
  questionActive: boolean;
  expanded: ExpandedSet;
  reportToggle: (kind: 'reasoning' | 'tool_steps', expanded: boolean) => void;
  tip: string;
  reportIndicator: (kind: 'thinking' | 'executing') => void;
  session: SessionContextValue;
  rows: Map<number, HTMLElement>;
}) {
  // The row is registered under its current index (a slot's index moves when earlier rows are drawn
  // or dropped) and forgotten when it goes, so the registry never holds rows no longer drawn.
  const [element, setElement] = createSignal<HTMLElement>();
  createRenderEffect(() => {
    const row = element();
    const index = props.index;
    if (!row) return;
    props.rows.set(index, row);
    onCleanup(() => {
      if (props.rows.get(index) === row) props.rows.delete(index);
    });
  });
  const isUser = () => props.entry.info.role === 'user';
  // Memos, so that the rows above the streaming one hear nothing of its increments.
  const streaming = createMemo(() => props.running && props.isLast);
  // Read only by the rows that show the actions or the indicator, so a streamed increment costs
  // the other rows nothing.
  // The list as far as this row's round needs it: rows of finished rounds follow only their own
  // entry (a new list redraws them), not every increment of the streaming answer.
  const roundList = () => {
    void props.entry;
    return props.inLastRound ? props.messages() : untrack(props.messages);
  };
  const parts = () => roundParts(roundList(), props.index);
  const actions = createMemo(() => !isUser() && showsActions(roundList(), props.index, props.running));
  return (
    <Show when={isUser() ? showsUserMessage(props.entry) : showsAssistantMessage(props.entry)}>
      <div
        class="message"
        classList={{ user: isUser(), assistant: !isUser() }}
        data-message-index={props.index}
        data-message-id={props.entry.info.id}
        ref={setElement}
      >
        <Show
          when={!isUser()}
          fallback={<UserMessageBubble parts={props.entry.parts} />}
        >
          <ExpertHeading expert={props.entry.info.expert} running={streaming()} />
          <AssistantMessage entry={props.entry} streaming={streaming()} expanded={props.expanded} reportToggle={props.reportToggle} />
          <Show when={streaming() && !props.questionActive}>
            <ThinkingIndicator tip={props.tip} kind={indicatorKind(parts())} onExposed={() => props.reportIndicator(indicatorKind(parts()))} />
          </Show>
          <Show when={actions()}>
            <AssistantMessageActions
              entry={props.entry}
              roundParts={parts}
              selectedSessionId={props.session.selectedSessionId()}
              reaction={props.session.assistantReactionFor(props.entry.info.sessionID || props.session.selectedSessionId() || '', props.entry.info.id)}
              onToggle={(sessionId, messageId, reaction) => void props.session.toggleAssistantReaction(sessionId, messageId, reaction)}
            />
          </Show>
        </Show>
      </div>
    </Show>
  );
}
