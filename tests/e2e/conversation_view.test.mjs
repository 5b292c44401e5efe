// The conversation screen in the real window with the stand-in agent and a stored sign-in record
// (signed in offline, as without the maker's service):
// a turn streams in with a highlighted code block and an artifact card, an approval card is
// confirmed and a question card answered from the page. Screenshots of each screen go to the
// test artifacts.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { PrivateApp, signInOffline, startWithEmptyCatalog, waitFor } from './harness.mjs';

describe('the conversation screen', () => {
  const session = new PrivateApp('conversation-view');
  let app;
  let conversation;

  const ok = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };
  const query = (script, ...args) => app.web.executeScript(script, ...args);
  const exists = (selector) => query('return !!document.querySelector(arguments[0])', selector);
  const waitForSelector = (selector, what = selector, ms = 15000) => waitFor(() => exists(selector), ms, what);
  const send = (text) =>
    ok('vestomar_send_message', {
      sessionId: conversation.conversationId,
      parts: [{ type: 'text', text }],
      layout: { version: 1, nodes: [{ type: 'text', text }] },
    });
  const turnEnded = () => waitFor(async () => !(await exists('.thinking')), 15000, 'the end of the turn');
  const click = async (selector) => (await app.web.findElement(By.css(selector))).click();

  before(async () => {
    app = await session.start();
    await signInOffline(app);
    await waitForSelector('.page-session', 'the session page', 20000);
    // The stylesheet applies (the application's scheme answers with its content type).
    assert.notEqual(await query('return getComputedStyle(document.body).backgroundColor'), 'rgba(0, 0, 0, 0)');
    if (!(await startWithEmptyCatalog(app))) {
      await app.screenshot('conversation-agent-failed.png');
      assert.fail('the agent did not start');
    }
    conversation = await ok('vestomar_new_session', { directory: null });
    // Open the conversation the way a notification click does.
    await ok('plugin:event|emit', { event: 'notification-clicked', payload: conversation.conversationId });
    await waitFor(
      () => query('return document.querySelector(".page-session")?.dataset.selected'),
      15000,
      'the conversation to open',
    ).then((selected) => assert.equal(selected, conversation.conversationId));
  });
  after(() => session.stop());

  test('the conversation opened from outside the list is listed in the task sidebar', async () => {
    await waitForSelector(`.task-sidebar .task-row[data-task-id="${conversation.conversationId}"]`, 'the row of the open conversation');
    assert.equal(await exists('.task-sidebar .task-list-empty'), false);
  });

  test('a turn streams in: Markdown, a highlighted code block and an artifact card', async () => {
    const report = path.join(conversation.cwd, 'report.html');
    writeFileSync(report, '<h1>report</h1>');
    await send(
      [
        '/say ## 结果',
        '',
        '脚本如下：',
        '',
        '```python',
        'def greet(name: str) -> str:',
        '    return f"hello {name}"',
        '```',
        '',
        '```dravnel-output-artifact',
        report,
        '```',
      ].join('\n'),
    );
    await waitForSelector('.artifact-card', 'the artifact card');
    await waitForSelector('.md-code code.shiki-code span[style]', 'the highlighted code block');
    await turnEnded();
    assert.equal(await query('return document.querySelector(".artifact-name").textContent'), 'report.html');
    assert.equal(await query('return document.querySelectorAll("button.md-code-copy").length'), 1);
    assert.ok(await exists('.assistant-actions'), 'the finished answer carries its actions row');
    // The web view's clipboard (or its copy-command fallback) takes the code.
    await click('button.md-code-copy');
    await waitFor(() => query('return [...document.querySelectorAll(".toast")].some((t) => t.textContent === "已复制")'),
      5000, 'the copy to be confirmed');
    await app.screenshot('conversation-streamed.png');
  });

  test('an approval card counts down and is confirmed with a click', async () => {
    await send('/exec low');
    await waitForSelector('.approval-card.status-pending', 'the approval card');
    const label = await query('return document.querySelector(".approval-card .button-primary").textContent');
    assert.match(label, /^开始执行（\d+s）$/);
    assert.equal(await query('return document.querySelector(".command-box").textContent.startsWith("$ ")'), true);
    await app.screenshot('conversation-approval.png');
    await click('.approval-card.status-pending .button-primary');
    await waitFor(async () => !(await exists('.approval-card.status-pending')), 10000, 'the card to be answered');
    await waitForSelector('.approval-card.status-approved', 'the decision record');
    await turnEnded();
    assert.deepEqual(await ok('vestomar_list_approvals'), []);
  });

  test('a question card is answered through its pages', async () => {
    await send('/ask');
    await waitForSelector('.question-card:not(.submitted)', 'the question card');
    // The list follows its end: the new card comes into view by itself.
    await waitFor(
      () => query(`const list = document.querySelector('.message-list').getBoundingClientRect();
        const card = document.querySelector('.question-card:not(.submitted)').getBoundingClientRect();
        const inner = document.querySelector('.message-list');
        return inner.scrollHeight > inner.clientHeight && card.bottom <= list.bottom + 1 && card.top >= list.top;`),
      5000,
      'the list to follow the new card',
    ).catch(async (error) => {
      console.log(JSON.stringify(await query(`const l = document.querySelector('.message-list');
        return [l.scrollTop, l.scrollHeight, l.clientHeight, !!document.querySelector('.scroll-to-end'),
          document.querySelector('.question-card').getBoundingClientRect().top, l.getBoundingClientRect().bottom]`)));
      await app.screenshot('conversation-follow-failed.png');
      throw error;
    });
    await app.screenshot('conversation-question.png');
    const pages = await query('return document.querySelector(".question-position").textContent');
    const count = Number(pages.split('/')[1]);
    for (let page = 1; page <= count; page += 1) {
      await click('.question-card:not(.submitted) .question-options button.option');
      await click('.question-card:not(.submitted) .question-buttons .button-primary');
    }
    await waitForSelector('.question-card.submitted', 'the answered record');
    await turnEnded();
    assert.equal(await exists('.question-card:not(.submitted)'), false);
    await app.screenshot('conversation-answered.png');
  });
});
