// The composer: the prompt editor with its attachment strip, the add-file control and the one
// button that sends or stops. Shown centred on the welcome page ("welcome") and pinned under an open
// conversation ("floating").
import { createEffect, createMemo, createSignal, on, onCleanup, Show, useContext } from 'solid-js';
import { trackEvent } from '../analytics/analytics';
import { ExpertStoreContext, usePageServices, usePrompt, useSession, WorkspaceTaskGroupContext } from '../app/contexts';
import { backspaceClearsExpert, ComposerAddMenu, ExpertCapsule, removeSelectedExpert } from '../experts/ui/ComposerExperts';
import { useExpertUi } from '../experts/ui/context';
import { QuickPromptRow } from '../experts/ui/QuickPromptRow';
import * as t from '../texts';
import { createAttachmentController, createDropController } from './attachmentController';
import { AttachmentStrip } from './AttachmentStrip';
import { DropOverlay } from './DropOverlay';
import { PaperclipIcon, SendIcon, StopIcon } from './icons';
import { setCaret } from './editorDom';
import { extensionOf } from './kinds';
import { textToNodes } from './nodes';
import { PromptEditor } from './PromptEditor';
import { enterKeyAction, hasSomethingToSend, isGeneratingState, sendButtonDisabled } from './rules';
import { workspaceDisplayName, WorkspacePicker } from './WorkspacePicker';

export const kEditorLineHeight = 24;
export const kEditorCompactMax = 48;
export const kEditorGrownMax = 120;

/** The editor's height and whether it scrolls, for its natural height. */
export function editorBox(natural: number, grown: boolean, hasAttachments: boolean, empty: boolean) {
  if (empty) return { height: kEditorLineHeight, scrolls: false };
  const max = grown || hasAttachments ? kEditorGrownMax : kEditorCompactMax;
  return { height: Math.min(max, Math.max(kEditorLineHeight, natural)), scrolls: natural > max };
}

export interface ComposerProps {
  variant: 'welcome' | 'floating';
  /** The conversation's working directory; empty on the welcome page. */
  workingDirectory?: string;
  onSubmitted?: () => void;
  onForceUpdateBlocked?: () => void;
  onEditorRef?: (element: HTMLDivElement) => void;
}

export function Composer(props: ComposerProps) {
  const prompt = usePrompt();
  const session = useSession();
  const services = usePageServices();
  const experts = useContext(ExpertStoreContext);
  const groups = useContext(WorkspaceTaskGroupContext);
  const expertUi = useExpertUi();
  const { bridge, toasts } = services;
  let editor: HTMLDivElement | undefined;

  const blocked = () => services.sendBlocked();
  const attachments = prompt.attachments;
  const controller = createAttachmentController({
    bridge,
    attachments,
    setAttachments: prompt.setAttachments,
    setPromptNodes: (change) => prompt.setPromptNodes(change(prompt.promptNodes())),
    workingDirectory: () => props.workingDirectory ?? '',
    selectedSessionId: session.selectedSessionId,
    blocked,
    notices: toasts,
    track: trackEvent,
  });
  const drop = createDropController({ bridge, add: controller.addLocalFileAttachments, blocked, notices: toasts, track: trackEvent });

  const generating = createMemo(() => {
    const id = session.selectedSessionId();
    return isGeneratingState({
      canAppend: id ? (experts?.canAppend(id) ?? false) : false,
      selectedRunning: id !== null && session.selectedSessionStatus() === 'running',
      expertActive: id ? (experts?.isActive(id) ?? false) : false,
    });
  });
  const sendState = () => ({
    generating: generating(),
    blocked: blocked(),
    busy: prompt.busy(),
    hasContent: hasSomethingToSend(prompt.prompt(), attachments().length),
  });

  // Height: the editor's natural height decides the grown state; the grown state ends only when
  // the text is emptied.
  const [natural, setNatural] = createSignal(kEditorLineHeight);
  const [grown, setGrown] = createSignal(false);
  const empty = () => prompt.prompt() === '' && prompt.promptNodes().length === 0;
  createEffect(
    on([natural, empty], ([height, isEmpty]) => {
      if (isEmpty) setGrown(false);
      else if (height > kEditorCompactMax) setGrown(true);
    }),
  );
  const box = () => editorBox(natural(), grown(), attachments().length > 0, empty());
  const expanded = () => grown() || attachments().length > 0;

  let composerElement!: HTMLDivElement;
  let lastWidth = 0;
  const measure = () => {
    if (editor) setNatural(editor.scrollHeight);
  };
  const resize = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver((entries) => {
    const width = entries[0]?.contentRect.width ?? 0;
    if (Math.abs(width - lastWidth) >= 0.5) {
      lastWidth = width;
      requestAnimationFrame(measure);
    }
  });
  onCleanup(() => resize?.disconnect());
  createEffect(on([() => attachments().length, prompt.prompt], () => requestAnimationFrame(measure), { defer: true }));

  function submit() {
    const list = attachments();
    const isInitial = session.selectedSessionId() === null;
    const hasWorkspace = prompt.selectedWorkspacePath() !== null;
    // What every send report carries: the text's length, never the text.
    const sent = {
      session_id: session.selectedSessionId(),
      input_variant: props.variant,
      input_length: prompt.prompt().trim().length,
      attachment_count: list.length,
      has_attachment: list.length > 0,
      has_workspace: hasWorkspace,
      workspace_status: hasWorkspace ? 'bound' : 'default',
    };
    trackEvent('message_sent', { ...sent, is_initial_input: isInitial });
    trackEvent('query_sent', { ...sent, is_initial_input: isInitial, input_source: props.variant === 'welcome' ? 'home_composer' : 'session_composer' });
    if (list.length > 0) trackEvent('attachments_submitted', { ...sent, file_type_list: list.map((a) => extensionOf(a.name)).join(',') });
    props.onSubmitted?.();
    void prompt.sendPrompt({ onForceUpdateBlocked: props.onForceUpdateBlocked });
  }

  function onButton() {
    if (generating()) {
      trackEvent('generation_stopped', { trigger: 'stop_button' });
      void prompt.abortSession();
    } else if (!sendButtonDisabled(sendState())) submit();
  }

  function onKeyDown(event: KeyboardEvent) {
    if (props.variant === 'welcome') controller.handlePasteShortcut(event);
    if (expertUi && backspaceClearsExpert(event, empty(), blocked() || prompt.busy())) {
      if (removeSelectedExpert(expertUi, session.selectedSessionId(), 'backspace')) event.preventDefault();
      return;
    }
    if (event.key !== 'Enter') return;
    const action = enterKeyAction(event, sendState());
    if (action === 'none' || action === 'newline') return;
    event.preventDefault();
    if (action === 'generating') trackEvent('message_send_blocked', { trigger: 'enter_key' });
    if (action === 'submit') submit();
  }

  return (
    <div class={`composer-shell composer-${props.variant}`}>
      <div
        ref={(el) => {
          composerElement = el;
          resize?.observe(el);
        }}
        class="composer"
        classList={{ expanded: expanded(), grown: grown(), blocked: blocked() }}
        onClick={(event) => {
          if ((event.target as Element).closest('button, [role="button"], .mention-list, .attachment-strip')) return;
          if (composerElement.contains(editor ?? null) && document.activeElement !== editor) {
            trackEvent('prompt_input_clicked', {});
            editor?.focus();
          }
        }}
      >
        <Show when={attachments().length > 0}>
          <AttachmentStrip attachments={attachments()} bridge={bridge} onRemove={controller.removeAttachment} />
        </Show>
        <div class="composer-body">
          <div class="composer-editor" style={{ height: `${box().height}px`, 'overflow-y': box().scrolls ? 'auto' : 'hidden' }}>
            <PromptEditor
              nodes={prompt.promptNodes()}
              attachments={attachments()}
              readOnly={blocked()}
              placeholder={t.kComposerPlaceholder}
              onChange={prompt.setPromptNodes}
              onKeyDown={onKeyDown}
              onPaste={(event) => void controller.handlePaste(event)}
              onHeightChange={setNatural}
              ref={(el) => {
                editor = el;
                props.onEditorRef?.(el);
              }}
            />
          </div>
          <div class="composer-controls">
            <Show
              when={expertUi}
              fallback={
                <button
                  type="button"
                  class="icon-button"
                  title={t.kAddFile}
                  aria-label={t.kAddFile}
                  disabled={blocked()}
                  onClick={() => void controller.handlePickFiles()}
                >
                  <PaperclipIcon size={18} />
                </button>
              }
            >
              <ComposerAddMenu
                sessionId={session.selectedSessionId()}
                disabled={blocked() || prompt.busy()}
                onAddFile={() => void controller.handlePickFiles()}
                focusEditor={() => editor?.focus()}
              />
              <ExpertCapsule sessionId={session.selectedSessionId()} disabled={blocked() || prompt.busy()} />
            </Show>
          </div>
          <button
            type="button"
            class="send-button"
            classList={{ stop: generating() }}
            title={generating() ? t.kStopGenerating : t.kSend}
            aria-label={generating() ? t.kStopGenerating : t.kSend}
            disabled={sendButtonDisabled(sendState())}
            onClick={onButton}
          >
            <Show when={generating()} fallback={<SendIcon size={18} />}>
              <StopIcon size={14} />
            </Show>
          </button>
        </div>
      </div>
      <Show when={props.variant === 'floating'}>
        <div class="composer-note">{t.kAiNote}</div>
      </Show>
      <Show when={props.variant === 'welcome' && !prompt.workspaceLocked()}>
        <div class="composer-foot">
          <WorkspacePicker
            bridge={bridge}
            selectedPath={prompt.selectedWorkspacePath()}
            recent={prompt.recentWorkspaces()}
            groupNames={groups?.nameByGroupId() ?? {}}
            disabled={blocked()}
            onSelect={prompt.selectWorkspace}
            onClear={prompt.clearSelectedWorkspace}
            onError={toasts.error}
          />
        </div>
      </Show>
      <DropOverlay dragging={drop.dragging()} overZone={drop.overZone()} zoneRef={drop.setZoneElement} />
    </div>
  );
}

/** The welcome page of a new task: the heading, the composer and its workspace choice. */
export function WelcomePane(props: { onSubmitted?: () => void; onForceUpdateBlocked?: () => void }) {
  const prompt = usePrompt();
  const services = usePageServices();
  const groups = useContext(WorkspaceTaskGroupContext);
  const expertUi = useExpertUi();
  let editor: HTMLDivElement | undefined;
  const name = () => {
    const path = prompt.selectedWorkspacePath();
    return path ? workspaceDisplayName(path, groups?.nameByGroupId() ?? {}) : null;
  };
  trackEvent('app_home_exposed', {});
  return (
    <div class="welcome-pane">
      <div class="welcome-column">
        <h1 class="welcome-heading" title={name() ? `${t.kWelcomeBefore} ${name()} ${t.kWelcomeAfter}` : t.kWelcomeSlogan}>
          <Show when={name()} fallback={t.kWelcomeSlogan}>
            {t.kWelcomeBefore}
            {'\u00A0'}
            <span class="welcome-workspace">{name()}</span>
            {'\u00A0'}
            {t.kWelcomeAfter}
          </Show>
        </h1>
        <Composer
          variant="welcome"
          onSubmitted={props.onSubmitted}
          onForceUpdateBlocked={props.onForceUpdateBlocked}
          onEditorRef={(element) => (editor = element)}
        />
        <Show when={expertUi}>
          {(ui) => (
            <QuickPromptRow
              capsules={ui().catalog.capsules}
              refresh={ui().catalog.refresh}
              setComposerText={(text) => {
                prompt.setPromptNodes(textToNodes(text));
                if (editor) focusAtEnd(editor, text.length);
              }}
              select={(expert) => ui().experts.select(null, expert)}
              taskId={null}
              disabled={services.sendBlocked() || prompt.busy()}
              large={ui().fullscreen()}
              track={ui().track}
            />
          )}
        </Show>
      </div>
    </div>
  );
}

/** Gives the editor the focus with the caret after `length` characters (the end of a text put in). */
export function focusAtEnd(editor: HTMLElement, length: number) {
  editor.focus();
  setCaret(editor, length);
}
