// The conversation page: the task sidebar on the left and the conversation column (header, messages,
// request cards, plan and composer) beside it.
import { useSession } from '../app/contexts';
import { ConversationView } from '../conversation/ConversationView';
import { useConversationServices } from '../conversation/services';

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
  return (
    <section class="page page-session" data-selected={session.selectedSessionId() ?? ''}>
      <TaskSidebarSlot />
      <ConversationView session={session} error={services.error} composer={() => <ComposerSlot />} welcome={() => <WelcomeSlot />} />
    </section>
  );
}
