// An assistant message drawn as display blocks, its "thinking" indicator while the run goes on,
// and the like/dislike/copy row under a finished round.
import { createMemo, Index, Match, onMount, Switch, type Accessor } from 'solid-js';
import { kLogCopyFailed } from '../logTexts';
import { partText, type ApprovalSummaryPart, type MessageEntry, type MessagePart, type ToolPart, type UserInputSummaryPart } from '../model/message';
import type { Reaction } from '../stores/reactions';
import * as t from '../texts';
import { ApprovalCard } from '../cards/ApprovalCard';
import { QuestionCard } from '../cards/QuestionCard';
import { copyWithFeedback } from './clipboard';
import { blockKey, buildDisplayBlocks, roundCopyText, type DisplayBlock } from './displayBlocks';
import { exposeOnce } from './exposure';
import { Icon } from './icons';
import { MarkdownText } from './MarkdownText';
import { ErrorNotice, StatusNotice } from './Notices';
import { useConversationServices } from './services';
import { ReasoningBlock, ToolStepBlock } from './StepBlocks';
import { AttachmentTile } from './UserMessageBubble';

export interface ExpandedSet {
  has(key: string): boolean;
  toggle(key: string): void;
}

export function AssistantMessage(props: {
  entry: MessageEntry;
  streaming: boolean;
  expanded: ExpandedSet;
  reportToggle: (kind: 'reasoning' | 'tool_steps', expanded: boolean) => void;
}) {
  const blocks = createMemo(() => buildDisplayBlocks(props.entry.parts));
  const lastBlock = () => blocks().length - 1;
  return (
    <div class="assistant-blocks">
      <Index each={blocks()}>
        {(block, index) => (
          <BlockView
            block={block()}
            sessionId={props.entry.info.sessionID}
            messageId={props.entry.info.id}
            streaming={props.streaming}
            lastBlock={index === lastBlock()}
            expanded={props.expanded}
            reportToggle={props.reportToggle}
          />
        )}
      </Index>
    </div>
  );
}

function BlockView(props: {
  block: DisplayBlock;
  sessionId: string;
  messageId: string;
  streaming: boolean;
  lastBlock: boolean;
  expanded: ExpandedSet;
  reportToggle: (kind: 'reasoning' | 'tool_steps', expanded: boolean) => void;
}) {
  const services = useConversationServices();
  const part = () => (props.block as { part: MessagePart }).part;
  const key = () => blockKey(props.block);
  const toggle = (kind: 'reasoning' | 'tool_steps') => {
    props.expanded.toggle(key());
    props.reportToggle(kind, props.expanded.has(key()));
  };
  return (
    <Switch>
      <Match when={props.block.kind === 'text'}>
        <MarkdownText
          text={partText(part()) ?? ''}
          streaming={props.streaming}
          sessionId={props.sessionId}
          messageId={props.messageId}
          partId={part().id}
        />
      </Match>
      <Match when={props.block.kind === 'image'}>
        <div class="assistant-image">
          <AttachmentTile part={{ ...part(), name: (part() as { name?: string }).name || t.kAssistantImageName } as MessagePart} />
        </div>
      </Match>
      <Match when={props.block.kind === 'reasoning'}>
        <ReasoningBlock
          text={partText(part()) ?? ''}
          expanded={props.expanded.has(key())}
          streaming={props.streaming && props.lastBlock}
          onToggle={() => toggle('reasoning')}
          onExposed={() => services.track('reasoning_exposed', { task_id: props.sessionId })}
        />
      </Match>
      <Match when={props.block.kind === 'tool' || props.block.kind === 'tool-group'}>
        <ToolStepBlock
          parts={props.block.kind === 'tool-group' ? props.block.parts : [part() as ToolPart]}
          expanded={props.expanded.has(key())}
          onToggle={() => toggle('tool_steps')}
          onExposed={() => services.track('tool_steps_exposed', { task_id: props.sessionId, step_count: props.block.kind === 'tool-group' ? props.block.parts.length : 1 })}
        />
      </Match>
      <Match when={props.block.kind === 'error'}>
        <ErrorNotice part={part()} />
      </Match>
      <Match when={props.block.kind === 'transient-error'}>
        <StatusNotice kind="retry" text={(partText(part()) ?? '').trim() || t.kReconnectingText} />
      </Match>
      <Match when={props.block.kind === 'abort-summary'}>
        <StatusNotice kind="abort" text={(partText(part()) ?? '').trim() || t.kAbortSummaryText} />
      </Match>
      <Match when={props.block.kind === 'user-input-summary'}>
        <QuestionCard
          questions={(part() as UserInputSummaryPart).user_input_summary?.questions ?? []}
          submittedAnswers={(part() as UserInputSummaryPart).user_input_summary?.answers ?? {}}
          busy
        />
      </Match>
      <Match when={props.block.kind === 'approval-summary'}>
        <ApprovalCard
          request={(part() as ApprovalSummaryPart).approval_summary.request}
          initialStatus={(part() as ApprovalSummaryPart).approval_summary.decision}
        />
      </Match>
    </Switch>
  );
}

export function ThinkingIndicator(props: { tip: string; kind: 'thinking' | 'executing'; onExposed: () => void }) {
  let element!: HTMLDivElement;
  onMount(() => exposeOnce(element, () => props.onExposed()));
  return (
    <div class="thinking" ref={element} data-kind={props.kind}>
      <Icon name="spinner" size={16} class="spin" />
      <span class="thinking-tip">{props.tip}</span>
    </div>
  );
}

export function AssistantMessageActions(props: {
  entry: MessageEntry;
  roundParts: Accessor<MessagePart[]>;
  selectedSessionId: string | null;
  reaction: Reaction | null;
  onToggle: (sessionId: string, messageId: string, reaction: Reaction) => void;
}) {
  const services = useConversationServices();
  const copyable = createMemo(() => roundCopyText(props.roundParts()));
  const react = (reaction: Reaction) => {
    const sessionId = props.entry.info.sessionID || props.selectedSessionId;
    const messageId = props.entry.info.id;
    if (!sessionId || !messageId) return;
    const current = props.reaction === reaction;
    services.track(reaction === 'like' ? 'assistant_like_clicked' : 'assistant_dislike_clicked', {
      reaction: current ? `remove_${reaction}` : reaction,
      task_id: sessionId,
      message_id: messageId,
    });
    props.onToggle(sessionId, messageId, reaction);
  };
  const copy = () => copyWithFeedback(copyable(), services, 'assistant_message_copied', kLogCopyFailed);
  return (
    <div class="assistant-actions">
      <button type="button" class="icon-button" title={t.kLike} aria-label={t.kLike} aria-pressed={props.reaction === 'like'} onClick={() => react('like')}>
        <Icon name="thumbUp" size={15} filled={props.reaction === 'like'} />
      </button>
      <button
        type="button"
        class="icon-button"
        title={t.kDislike}
        aria-label={t.kDislike}
        aria-pressed={props.reaction === 'dislike'}
        onClick={() => react('dislike')}
      >
        <Icon name="thumbDown" size={15} filled={props.reaction === 'dislike'} />
      </button>
      <button type="button" class="icon-button" title={t.kCopy} aria-label={t.kCopyAssistantText} disabled={!copyable()} onClick={copy}>
        <Icon name="copy" size={15} />
      </button>
    </div>
  );
}

