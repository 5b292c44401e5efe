// The conversation page: the task sidebar at the left; in the middle the welcome page of a new task,
// or the selected conversation with the composer under it; the right sidebar of file previews
// beside them.
import { createSignal, For, Show } from 'solid-js';
import { trackEvent } from '../analytics/analytics';
import { useSession } from '../app/contexts';
import { Composer, WelcomePane } from '../composer/Composer';
import { partText } from '../model/message';
import { useRightSidebar } from '../preview/context';
import { RightSidebar } from '../preview/RightSidebar';
import { workspaceDirectoryOf } from '../preview/workspaceTree';
import { SidebarToggle, TaskSidebar } from '../sidebar/TaskSidebar';
import { kNewTaskTitle } from '../texts';

/** The selected conversation's messages as plain text, until the conversation view takes this place. */
function PlainConversation() {
  const session = useSession();
  return (
    <div class="conversation-plain">
      <For each={session.messages()}>
        {(message) => (
          <div class={`plain-message ${message.info.role}`}>
            {message.parts
              .map(partText)
              .filter((text): text is string => text !== undefined)
              .join('\n')}
          </div>
        )}
      </For>
    </div>
  );
}

export function SessionPage() {
  const session = useSession();
  const rightSidebar = useRightSidebar();
  const [sidebarOpen, setSidebarOpen] = createSignal(true);
  const title = () => session.sessions().find((s) => s.id === session.selectedSessionId())?.title ?? kNewTaskTitle;

  const middle = () => (
    <main class="session-main">
      <header class="session-header" classList={{ 'sidebar-collapsed': !sidebarOpen() }}>
        <SidebarToggle expanded={sidebarOpen()} onToggle={() => setSidebarOpen((open) => !open)} />
        <Show when={session.selectedSessionId()}>
          <h1 class="session-title">{title()}</h1>
        </Show>
      </header>
      <Show
        when={session.selectedSessionId()}
        fallback={
          <WelcomePane
            onSubmitted={() => {
              if (sidebarOpen()) trackEvent('left_sidebar_auto_collapsed', { reason: 'task_submitted' });
              setSidebarOpen(false);
            }}
          />
        }
      >
        <div class="session-body">
          <PlainConversation />
          <div class="floating-composer">
            <Composer variant="floating" workingDirectory={session.activeSessionDirectory()} />
          </div>
        </div>
      </Show>
    </main>
  );

  return (
    <section class="page page-session" data-selected={session.selectedSessionId() ?? ''}>
      <TaskSidebar collapsed={!sidebarOpen()} />
      <Show when={rightSidebar} fallback={middle()}>
        <RightSidebar
          model={rightSidebar!}
          conversationId={session.selectedSessionId()}
          directory={workspaceDirectoryOf(
            session.messages().map((m) => m.info),
            session.activeSessionDirectory(),
          )}
          hasMessages={session.messages().length > 0}
          leftSidebarCollapsed={!sidebarOpen()}
        >
          {middle()}
        </RightSidebar>
      </Show>
    </section>
  );
}
