// The conversation page: task sidebar, conversation view and composer. Filled by the conversation
// view, sidebar and composer modules; until then it shows the selected task's place.
import { useSession } from '../app/contexts';

export function SessionPage() {
  const session = useSession();
  return <section class="page page-session" data-selected={session.selectedSessionId() ?? ''} />;
}
