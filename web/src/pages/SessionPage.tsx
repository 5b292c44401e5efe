// The conversation page: task sidebar, conversation view and composer, with the right sidebar of
// file previews beside them. Filled by the conversation view, sidebar and composer modules; until
// then it shows the selected task's place.
import { Show } from 'solid-js';
import { useSession } from '../app/contexts';
import { useRightSidebar } from '../preview/context';
import { RightSidebar } from '../preview/RightSidebar';
import { workspaceDirectoryOf } from '../preview/workspaceTree';

export function SessionPage() {
  const session = useSession();
  const rightSidebar = useRightSidebar();
  const place = () => <section class="page page-session" data-selected={session.selectedSessionId() ?? ''} />;
  return (
    <Show when={rightSidebar} fallback={place()}>
      <RightSidebar
        model={rightSidebar!}
        conversationId={session.selectedSessionId()}
        directory={workspaceDirectoryOf(session.messages().map((m) => m.info), session.activeSessionDirectory())}
        hasMessages={session.messages().length > 0}
      >
        {place()}
      </RightSidebar>
    </Show>
  );
}
