// The application signed in offline with its agent running, in a home of its own, for the
// benchmarks that drive the real window: the session, its page, and two helpers, `ok` (a command
// that must succeed, answering its value) and `query` (a script run in the page). The offline
// sign-in needs the deployment's service address to be unanswered: a stand-in service left running
// there by another run verifies the stored token online, refuses it and signs the page out.
import { PrivateApp, signInOffline, startWithEmptyCatalog, waitFor } from '../tests/e2e/harness.mjs';

export async function startSignedIn(name, extraEnv = {}) {
  const session = new PrivateApp(name, extraEnv);
  const app = await session.start();
  const ok = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
  const query = (script, ...args) => app.web.executeScript(script, ...args);
  try {
    await signInOffline(app);
    await waitFor(() => query('return !!document.querySelector(".page-session")'), 20000, 'the session page');
    if (!(await startWithEmptyCatalog(app))) throw new Error('the agent did not start');
  } catch (error) {
    await app.screenshot(`${name}-start-failed.png`).catch(() => {});
    await session.stop().catch(() => {});
    throw error;
  }
  return { session, app, ok, query };
}

// Shows conversation `id` the way a click on its notification does.
export async function openConversation({ ok, query }, id) {
  await ok('plugin:event|emit', { event: 'notification-clicked', payload: id });
  await waitFor(() => query('return document.querySelector(".page-session")?.dataset.selected === arguments[0]', id), 15000, 'the conversation');
}
