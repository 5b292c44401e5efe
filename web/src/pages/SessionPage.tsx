// The conversation page: the task sidebar at the left; in the middle the welcome page of a new task,
// or the selected conversation (header, messages, request cards, plan) with the composer under it;
// the right sidebar of file previews beside them. While the version gate refuses sending, the
// forced-update card stands above the composer, and after a refused send from the welcome page it
// takes that page's place.
import { createEffect, createMemo, createSignal, on, Show } from 'solid-js';
import { trackEvent } from '../analytics/analytics';
import { usePrompt, useSession } from '../app/contexts';
import { Composer, focusAtEnd, WelcomePane } from '../composer/Composer';
import { createConversationArtifacts } from '../conversation/artifacts';
import { ConversationView } from '../conversation/ConversationView';
import { textToNodes } from '../composer/nodes';
import { useExpertUi } from '../experts/ui/context';
import { ExpertCatalogMount } from '../experts/ui/ExpertCatalogMount';
import { ExpertIntro } from '../experts/ui/ExpertIntro';
import { useConversationServices } from '../conversation/services';
import { useRightSidebar } from '../preview/context';
import { RightSidebar } from '../preview/RightSidebar';
import { createWorkspaceDirectory } from '../preview/workspaceTree';
import { SidebarToggle, TaskSidebar } from '../sidebar/TaskSidebar';
import { useUpdater } from '../updates/context';
import { ForceUpdateCard } from '../updates/ForceUpdateCard';

export function SessionPage() {
  const session = useSession();
  const services = useConversationServices();
  const rightSidebar = useRightSidebar();
  const artifactsOf = createConversationArtifacts();
  const artifacts = createMemo(() => artifactsOf(session.messages()));
  const directoryOf = createWorkspaceDirectory();
  const directory = createMemo(() => directoryOf(session.messages(), session.activeSessionDirectory()));
  const [sidebarOpen, setSidebarOpen] = createSignal(true);
  const expertUi = useExpertUi();
  const prompt = usePrompt();
  // The catalog stands where the conversation is; choosing a task closes it.
  createEffect(on(session.selectedSessionId, () => expertUi?.experts.setPageOpen(false), { defer: true }));
  const catalogOpen = () => expertUi?.experts.pageOpen() === true;
  const fillComposer = (text: string | undefined) => {
    if (text !== undefined) prompt.setPromptNodes(textToNodes(text));
    // The composer of the conversation or of the welcome page is drawn again once the page closed.
    requestAnimationFrame(() => {
      const editor = document.querySelector<HTMLElement>('.page-session .composer [contenteditable]');
      if (editor) focusAtEnd(editor, text?.length ?? editor.textContent?.length ?? 0);
    });
  };
  const updater = useUpdater();

  const conversation = () => (
    <ConversationView
      session={session}
      error={services.error}
      sending={prompt.busy}
      headerLead={() => <SidebarToggle expanded={sidebarOpen()} onToggle={() => setSidebarOpen((open) => !open)} />}
      composer={() => (
        <>
          <Show when={updater.hasBlock()}>
            <ForceUpdateCard gate={updater} />
          </Show>
          <Composer variant="floating" workingDirectory={session.activeSessionDirectory()} />
        </>
      )}
      welcome={() => (
        <Show
          when={updater.welcomeBlocked()}
          fallback={
            <WelcomePane
              onSubmitted={() => {
                if (sidebarOpen()) trackEvent('left_sidebar_auto_collapsed', { reason: 'task_submitted' });
                setSidebarOpen(false);
              }}
              onForceUpdateBlocked={updater.blockWelcome}
            />
          }
        >
          <div class="force-update-page">
            <ForceUpdateCard gate={updater} />
          </div>
          <div class="input-area">
            <Composer variant="floating" />
          </div>
        </Show>
      )}
    />
  );
  const column = () => (
    <Show when={expertUi && catalogOpen()} fallback={conversation()}>
      <ExpertCatalogMount
        experts={expertUi!.experts}
        catalog={expertUi!.catalog}
        selectedSessionId={session.selectedSessionId}
        startNewTask={session.createSessionAndOpen}
        fillComposer={fillComposer}
        loadIcon={expertUi!.loadIcon}
        toast={expertUi!.toast}
        track={expertUi!.track}
      />
    </Show>
  );

  return (
    <section class="page page-session" data-selected={session.selectedSessionId() ?? ''}>
      <TaskSidebar
        collapsed={!sidebarOpen()}
        onOpenExperts={
          expertUi
            ? () => {
                expertUi.track('expert_nav_click', { source: 'nav' });
                expertUi.experts.setPageOpen(true, { kind: 'nav', sessionId: session.selectedSessionId() });
              }
            : undefined
        }
        expertsOpen={catalogOpen()}
        onOpenTask={() => expertUi?.experts.setPageOpen(false)}
        onCreateTask={() => {
          updater.clearWelcomeBlock();
          if (!expertUi?.experts.pageOpen()) return;
          expertUi.experts.setPageOpen(false);
          expertUi.experts.select(null, null);
        }}
      />
      <Show when={rightSidebar} fallback={column()}>
        <RightSidebar
          model={rightSidebar!}
          conversationId={session.selectedSessionId()}
          directory={directory()}
          hasMessages={session.messages().length > 0}
          artifacts={artifacts()}
          leftSidebarCollapsed={!sidebarOpen()}
        >
          {column()}
        </RightSidebar>
      </Show>
      <Show when={expertUi}>
        <ExpertIntro
          suspended={expertUi!.introSuspended}
          onTry={() => {
            setSidebarOpen(true);
            expertUi!.experts.setPageOpen(true, { kind: 'intro', sessionId: session.selectedSessionId() });
          }}
        />
      </Show>
    </section>
  );
}
