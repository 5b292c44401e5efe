// The conversation page: the task sidebar on the left, the conversation column (header, messages,
// request cards, plan and composer) and the right sidebar of file previews beside it.
import { createMemo, Show } from 'solid-js';
import { useSession } from '../app/contexts';
import { conversationArtifacts } from '../conversation/artifacts';
import { ConversationView } from '../conversation/ConversationView';
import { useConversationServices } from '../conversation/services';
import { useRightSidebar } from '../preview/context';
import { RightSidebar } from '../preview/RightSidebar';
import { workspaceDirectoryOf } from '../preview/workspaceTree';

/** The task sidebar's place. */
function TaskSidebarSlot() {
  return <aside class="session-sidebar" data-slot="task-sidebar" />;
}

/** The floating composer's place under the messages. */
function ComposerSlot() {
  return <div class="composer-slot" data-slot="composer" />;
}

/** The welcome page's place, shown while no task is selected. */
function WelcomeSlot() {
  return <div class="welcome-page" data-slot="welcome" />;
}

export function SessionPage() {
  const session = useSession();
  const services = useConversationServices();
  const rightSidebar = useRightSidebar();
  const artifacts = createMemo(() => conversationArtifacts(session.messages()));
  const column = () => (
    <ConversationView session={session} error={services.error} composer={() => <ComposerSlot />} welcome={() => <WelcomeSlot />} />
  );
  return (
    <section class="page page-session" data-selected={session.selectedSessionId() ?? ''}>
      <TaskSidebarSlot />
      <Show when={rightSidebar} fallback={column()}>
        <RightSidebar
          model={rightSidebar!}
          conversationId={session.selectedSessionId()}
          directory={workspaceDirectoryOf(session.messages().map((m) => m.info), session.activeSessionDirectory())}
          hasMessages={session.messages().length > 0}
          artifacts={artifacts()}
        >
          {column()}
        </RightSidebar>
      </Show>
    </section>
  );
}
