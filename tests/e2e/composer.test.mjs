// The conversation screens in the real window: a stored sign-in opens the session page; a file is
// dropped on the window and referenced with "@", a picture is pasted, the message is sent; the new
// conversation appears in the task sidebar with its pasted picture moved into the conversation's
// own directory; it is renamed and deleted from the sidebar's menu. Screenshots of each screen go
// to the test artifacts.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { PrivateApp, isAlive, signInOffline, sleep, startWithEmptyCatalog, waitFor } from './harness.mjs';

// A 1×1 PNG.
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

// The page as the tests reach it, for the application `current()` answers.
function pageHelpers(current) {
  const web = () => current().web;
  const value = async (cmd, args) => {
    const answer = await current().invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };
  const find = (css) => web().findElement(By.css(css));
  const exists = (css) => web().executeScript('return document.querySelector(arguments[0]) !== null', css);
  const text = (css) => web().executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const toasts = () => web().executeScript('return [...document.querySelectorAll(".toast")].map((t) => t.textContent)');
  const clickText = (css, label) =>
    web().executeScript(
      `const [css, label] = arguments;
       const target = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === label);
       if (!target) return false;
       target.click();
       return true;`, css, label);
  // What the shell's drop adapter sends, for a drop in the middle of the window.
  const dropFile = (file, where = 'centre') =>
    web().executeScript(
      `const [file, where] = arguments;
       const position = where === 'centre' ? { x: innerWidth / 2, y: innerHeight / 2 } : { x: 5, y: 5 };
       window.__DRAVNEL_BRIDGE__.emit([{ event: 'window://drag-enter', payload: { paths: [file], position } }]);
       window.__DRAVNEL_BRIDGE__.emit([{ event: 'window://drag-drop', payload: { paths: [file], position } }]);`, file, where);
  // A picture pasted into the composer's editor, as the engine delivers a paste with a file.
  const pastePicture = () =>
    web().executeScript(
      `const [data] = arguments;
       const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
       const transfer = new DataTransfer();
       transfer.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
       const event = new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true });
       document.querySelector('.prompt-editor').dispatchEvent(event);
       return event.defaultPrevented;`, kPng);
  return { value, find, exists, text, toasts, clickText, dropFile, pastePicture };
}

describe('composing and managing a conversation in the window', () => {
  const session = new PrivateApp('composer');
  const { home } = session;
  const notes = path.join(home, 'quarterly notes.txt');
  let app;
  let conversationId;

  const { value, find, exists, text, toasts, clickText, dropFile, pastePicture } = pageHelpers(() => app);

  before(async () => {
    writeFileSync(notes, 'revenue up 12%\n');
    app = await session.start();
    await signInOffline(app);
    assert.equal(await startWithEmptyCatalog(app), true, 'the agent runs with an empty expert catalog');
  });
  after(() => session.stop());

  test('the welcome page of a new task shows the composer', async () => {
    await waitFor(() => exists('.page-session .composer-welcome .prompt-editor'), 30000, 'the welcome composer');
    await waitFor(async () => (await value('vestomar_health')).healthy === true, 30000, 'the agent started by the page');
    assert.equal(await text('.sidebar-nav'), '新建任务');
    // the desktop clipboard holds no picture: the shell answers null
    assert.deepEqual(await app.invoke('plugin:clipboard|read_image'), { ok: true, value: null });
    // the application's stylesheet applies (it is served with its content type)
    assert.equal(await app.web.executeScript('return getComputedStyle(document.querySelector(".composer")).borderTopLeftRadius'), '18px');
    await waitFor(() => app.web.executeScript('return innerWidth >= 1000'), 10000, 'the main window size');
    await sleep(400);
    await app.screenshot('composer-welcome.png');
  });

  test('a dropped file and a pasted picture become attachments, the file referenced with "@"', async () => {
    const editor = await find('.composer-welcome .prompt-editor');
    await editor.click();
    await editor.sendKeys('Summarise ');
    await dropFile(notes, 'corner');
    await waitFor(async () => (await toasts()).includes('请拖拽到中间高亮区域后松手'), 10000, 'the notice of a drop beside the box');
    assert.equal(await exists('.attachment-tile'), false);
    await dropFile(notes);
    await waitFor(async () => (await toasts()).includes('已添加 1 个文件'), 10000, 'the drop notice');
    await editor.sendKeys('@');
    await waitFor(() => exists('.mention-row'), 5000, 'the mention list');
    await editor.sendKeys('quar', Key.ENTER);
    await waitFor(() => exists('.prompt-editor .prompt-chip'), 5000, 'the chip');
    await editor.sendKeys(' please');

    assert.equal(await pastePicture(), true, 'the composer took the pasted picture');
    await waitFor(async () => (await app.web.executeScript('return document.querySelectorAll(".attachment-tile").length')) === 2,
      10000, 'two attachment tiles');
    assert.deepEqual(await app.web.executeScript('return [...document.querySelectorAll(".attachment-tile")].map((t) => t.title)'),
      ['quarterly notes.txt', 'paste.png']);
    const chip = await app.web.executeScript('return document.querySelector(".prompt-chip").getAttribute("title")');
    assert.equal(chip, 'quarterly notes.txt');
    await app.screenshot('composer-attachments.png');
  });

  test('sending creates the conversation, moves the pasted picture into it and lists it in the sidebar', async () => {
    const staged = path.join(home, '.dravnel', 'tmp-uploads');
    await (await find('.send-button')).click();
    await waitFor(async () => (await app.web.executeScript('return document.querySelector(".page-session").dataset.selected')) !== '',
      15000, 'the new conversation selected');
    conversationId = await app.web.executeScript('return document.querySelector(".page-session").dataset.selected');
    await waitFor(() => exists('.composer-floating'), 10000, 'the floating composer');
    await waitFor(async () => (await app.web.executeScript('return document.querySelectorAll(".prompt-chip, .attachment-tile").length')) === 0,
      10000, 'the composer emptied');

    const listed = await waitFor(async () => {
      const items = (await value('vestomar_list_sessions')).items ?? [];
      return items.find((i) => i.conversationId === conversationId);
    }, 10000, 'the conversation listed by the agent');
    // Pasted files are written as "<millis>_<name>" in the owner directory of their conversation.
    const pngsIn = (dir) => (existsSync(dir) ? readdirSync(dir, { recursive: true }).map(String).filter((f) => f.endsWith('_paste.png')) : []);
    const attachmentsDir = path.join(listed.directory, '.dravnel', 'attachments', conversationId);
    await waitFor(() => pngsIn(attachmentsDir).length === 1, 10000, 'the promoted picture');
    await waitFor(() => pngsIn(staged).length === 0, 10000, 'the staged copy gone');

    const history = await waitFor(async () => {
      const records = await value('vestomar_load_rollout_history', { path: listed.path ?? listed.rolloutPath });
      return records.some((r) => r.type === 'dravnel_user_message_layout') && records;
    }, 15000, 'the layout in the history');
    const layout = history.find((r) => r.type === 'dravnel_user_message_layout');
    const nodes = layout.nodes ?? layout.layout?.nodes;
    assert.deepEqual(nodes.map((n) => [n.type, n.presentation ?? n.text]), [
      ['text', 'Summarise '],
      ['attachment', 'inline-reference'],
      ['text', ' please'],
      ['attachment', 'trailing-attachment'],
    ]);

    // Sending the first message from the welcome page folded the sidebar away; it opens again.
    assert.equal(await app.web.executeScript('return document.querySelector(".task-sidebar").classList.contains("collapsed")'), true);
    await (await find('.sidebar-toggle[aria-label="展开侧边栏"]')).click();
    await waitFor(() => exists(`.task-sidebar:not(.collapsed) .task-row[data-task-id="${conversationId}"]`), 10000, 'the row in the sidebar');
    await waitFor(() => app.web.executeScript('return document.querySelector(".message.assistant .assistant-actions") !== null'), 20000, 'the answer');
    await sleep(400);  // the sidebar's opening animation
    await app.screenshot('composer-sent.png');
  });

  test('the task is renamed from its menu', async () => {
    const row = `.task-row[data-task-id="${conversationId}"]`;
    await app.web.executeScript('document.querySelector(arguments[0] + " .row-more").click()', row);
    assert.equal(await clickText('.menu [role="menuitem"]', '重命名'), true);
    const input = await find('.rename-dialog input');
    assert.equal(await input.getAttribute('value'), await text(`${row} .task-title`));
    await input.clear();
    await input.sendKeys('  Quarterly report  ');
    await app.screenshot('composer-rename.png');
    assert.equal(await clickText('.rename-dialog button', '保存'), true);
    await waitFor(async () => (await text(`${row} .task-title`)) === 'Quarterly report', 10000, 'the new title in the row');
    const titles = await value('session_title_list');
    assert.deepEqual([titles.sessions[conversationId].title, titles.sessions[conversationId].source], ['Quarterly report', 'manual']);
  });

  test('the task is deleted after the confirmation', async () => {
    const row = `.task-row[data-task-id="${conversationId}"]`;
    await app.web.executeScript('document.querySelector(arguments[0] + " .row-more").click()', row);
    assert.equal(await clickText('.menu [role="menuitem"]', '删除'), true);
    await waitFor(() => exists('.delete-dialog'), 5000, 'the delete dialog');
    await app.screenshot('composer-delete.png');
    assert.equal(await clickText('.delete-dialog button', '删除'), true);
    await waitFor(async () => !(await exists(row)), 15000, 'the row gone');
    const items = (await value('vestomar_list_sessions')).items ?? [];
    assert.equal(items.some((i) => i.conversationId === conversationId), false);
    assert.equal(await exists('.composer-welcome'), true, 'the deleted task gave way to a new one');
    await app.screenshot('composer-after-delete.png');
  });

  test('the editor\'s keys in the engine: Backspace twice removes a chip, Shift+Enter breaks the line, the editor grows and then scrolls, an input method\'s Enter never sends', async () => {
    const editor = await find('.composer-welcome .prompt-editor');
    await editor.click();
    await dropFile(notes);
    await waitFor(() => exists('.attachment-tile'), 10000, 'the dropped file');
    await editor.sendKeys('see @');
    await waitFor(() => exists('.mention-row'), 5000, 'the mention list');
    await editor.sendKeys(Key.ENTER);
    await waitFor(() => exists('.prompt-editor .prompt-chip'), 5000, 'the chip');
    await editor.sendKeys(Key.BACK_SPACE);
    assert.equal(await exists('.prompt-chip.selected'), true, 'the first Backspace selects the chip');
    await editor.sendKeys(Key.BACK_SPACE);
    await waitFor(async () => !(await exists('.prompt-editor .prompt-chip')), 5000, 'the chip removed');
    assert.equal(await exists('.attachment-tile'), true, 'the attachment stays');

    const height = () => app.web.executeScript('return document.querySelector(".composer-editor").getBoundingClientRect().height');
    await waitFor(async () => (await height()) === 24, 5000, 'the editor one line high');
    // Shift+Enter, then the modifiers released before the next text.
    const lineBreak = () => editor.sendKeys(Key.SHIFT, Key.ENTER, Key.NULL);
    await lineBreak();
    await editor.sendKeys('two');
    assert.equal(await app.web.executeScript('return document.querySelectorAll(".prompt-editor br").length'), 1);
    assert.equal(await app.web.executeScript('return document.querySelector(".prompt-editor").textContent.replaceAll("\\u200A", "")'), 'see two');
    for (let line = 3; line <= 8; line += 1) {
      await lineBreak();
      await editor.sendKeys(`line ${line}`);
    }
    await waitFor(async () => (await height()) === 120, 5000, 'the editor at its grown height');
    assert.equal(await app.web.executeScript('return getComputedStyle(document.querySelector(".composer-editor")).overflowY'), 'auto');

    const sent = await app.web.executeScript(`
      const editor = document.querySelector('.prompt-editor');
      editor.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
      editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
      editor.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '' }));
      editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
      return document.querySelector('.page-session').dataset.selected;`);
    assert.equal(sent, '', 'nothing was sent');
    await app.screenshot('composer-editor-grown.png');
  });

  // Closing the window only hides it; the application ends through its Quit.
  test('Quit ends the application', async () => {
    app.pressQuit();
    await waitFor(() => !isAlive(app.pid), 15000, 'the application to exit');
    app.pid = undefined;
  });
});

// An agent that refuses every turn: the first message of a new task fails after the task was
// created; the task stays selected with its composer, holding the text and the pasted picture, and
// sending again goes to that same task.
describe('a first message the agent refuses', () => {
  const refusal = 'stand-in refused the turn';
  const trace = path.join(os.tmpdir(), `dravnel-refused-trace-${process.pid}.jsonl`);
  const session = new PrivateApp('composer-refused', {
    VESTOMAR_SIM_FAULTS: JSON.stringify({ sendUserTurn: `error:${refusal}` }),
    VESTOMAR_SIM_TRACE: trace,
  });
  let app;
  // The turns the agent was asked for, from its trace of the lines it received.
  const askedForTurn = (line) => {
    try {
      return JSON.parse(JSON.parse(line).recv).method === 'sendUserTurn';
    } catch {
      return false;
    }
  };
  const turnsAsked = () => (existsSync(trace) ? readFileSync(trace, 'utf8').split('\n').filter(askedForTurn).length : 0);
  const { value, find, exists, text, pastePicture } = pageHelpers(() => app);
  const selected = () => app.web.executeScript('return document.querySelector(".page-session").dataset.selected');
  const composerState = () =>
    app.web.executeScript(`return {
      text: document.querySelector('.composer-floating .prompt-editor')?.textContent ?? null,
      tiles: [...document.querySelectorAll('.composer-floating .attachment-tile')].map((t) => t.title),
    }`);

  before(async () => {
    app = await session.start();
    await signInOffline(app);
    assert.equal(await startWithEmptyCatalog(app), true, 'the agent runs with an empty expert catalog');
  });
  after(async () => {
    await session.stop();
    rmSync(trace, { force: true });
  });

  test('keeps the created task selected with its composer, text and picture, and sends again to it', async () => {
    await waitFor(() => exists('.page-session .composer-welcome .prompt-editor'), 30000, 'the welcome composer');
    await waitFor(async () => (await value('vestomar_health')).healthy === true, 30000, 'the agent started by the page');
    const editor = await find('.composer-welcome .prompt-editor');
    await editor.click();
    await editor.sendKeys('Draft that must survive');
    assert.equal(await pastePicture(), true, 'the composer took the pasted picture');
    await waitFor(() => exists('.attachment-tile'), 10000, 'the picture tile');
    await (await find('.send-button')).click();

    await waitFor(async () => ((await text('.conversation-error')) ?? '').includes(refusal), 15000, 'the failure shown');
    const task = await selected();
    assert.notEqual(task, '', 'the created task stays selected');
    await waitFor(async () => (await composerState()).text === 'Draft that must survive', 10000, 'the text in the task\'s composer');
    assert.deepEqual((await composerState()).tiles, ['paste.png']);
    assert.equal(await exists('.message.user'), false, 'the optimistic message is gone');
    await sleep(400);
    await app.screenshot('composer-first-send-refused.png');

    const asked = turnsAsked();
    await (await find('.composer-floating .send-button')).click();
    await waitFor(() => turnsAsked() > asked, 15000, 'the message sent again');
    await waitFor(async () => ((await text('.conversation-error')) ?? '').includes(refusal), 15000, 'the second failure shown');
    assert.equal(await selected(), task, 'sent again to the same task');
    const items = (await value('vestomar_list_sessions')).items ?? [];
    assert.deepEqual(items.map((i) => i.conversationId), [task], 'no second task was created');
    assert.deepEqual(await composerState(), { text: 'Draft that must survive', tiles: ['paste.png'] });
  });
});
