// The conversation page: the task sidebar at the left; in the middle the welcome page of a new task,
// or the selected conversation (header, messages, request cards, plan) with the composer under it;
// the right sidebar of file previews beside them. While the version gate refuses sending, the
// forced-update card stands above the composer, and after a refused send from the welcome page it
// takes that page's place.
import { createMemo, createSignal, Show } from 'solid-js';
import { trackEvent } from '../analytics/analytics';
import { useSession } from '../app/contexts';
import { Composer, WelcomePane } from '../composer/Composer';
import { conversationArtifacts } from '../conversation/artifacts';
import { ConversationView } from '../conversation/ConversationView';
import { useConversationServices } from '../conversation/services';
import { useRightSidebar } from '../preview/context';
import { RightSidebar } from '../preview/RightSidebar';
import { workspaceDirectoryOf } from '../preview/workspaceTree';
import { SidebarToggle, TaskSidebar } from '../sidebar/TaskSidebar';
import { useUpdater } from '../updates/context';
import { ForceUpdateCard } from '../updates/ForceUpdateCard';

export function SessionPage() {
  const session = useSession();
  const services = useConversationServices();
  const rightSidebar = useRightSidebar();
  const artifacts = createMemo(() => conversationArtifacts(session.messages()));
  const [sidebarOpen, setSidebarOpen] = createSignal(true);
  const updater = useUpdater();

  const column = () => (
    <ConversationView
      session={session}
      error={services.error}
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

  return (
    <section class="page page-session" data-selected={session.selectedSessionId() ?? ''}>
      <TaskSidebar collapsed={!sidebarOpen()} />
      <Show when={rightSidebar} fallback={column()}>
        <RightSidebar
          model={rightSidebar!}
          conversationId={session.selectedSessionId()}
          directory={workspaceDirectoryOf(
            session.messages().map((m) => m.info),
            session.activeSessionDirectory(),
          )}
          hasMessages={session.messages().length > 0}
          artifacts={artifacts()}
          leftSidebarCollapsed={!sidebarOpen()}
        >
          {column()}
        </RightSidebar>
      </Show>
    </section>
  );
}
