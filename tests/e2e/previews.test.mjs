// File previews in the real window: a signed-in page shows a conversation whose workspace holds a
// text file, Markdown, an HTML page (its mail link disabled), source code, a CSV table, a picture, a PDF, a Word document and a workbook; each opens
// from the workspace panel in a tab of the right sidebar and is drawn by its renderer (screenshots
// saved), the picture gets the unsupported state, "打开方式" lists an installed application that then
// opens the file, and a rewritten file reloads with the updated hint.
// The page starts its own agent only once its expert preparation succeeds; where it cannot (no
// expert catalog to be had), the tests are skipped with that reason.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { fakeApplication, fakeApplicationDataDirs, makeDefaultFor } from './fake_applications.mjs';
import { PrivateApp, isAlive, signInOffline, startWithEmptyCatalog, waitFor } from './harness.mjs';
import { writeWorkspace } from './preview_fixtures.mjs';

describe('file previews in the right sidebar', () => {
  const session = new PrivateApp('previews');
  const workspace = path.join(session.home, 'workspace');
  const record = path.join(session.home, 'opened.txt');
  session.env.XDG_DATA_DIRS = fakeApplicationDataDirs(session.home);
  let files;
  let app;
  let blocked = null;

  const ok = async (cmd, args) => {
    const answer = await app.invoke(cmd, args);
    assert.equal(answer.ok, true, `${cmd}: ${answer.error}`);
    return answer.value;
  };
  const script = (code, ...args) => app.web.executeScript(code, ...args);
  const click = async (css) => {
    const element = await waitFor(async () => (await app.web.findElements(By.css(css)))[0], 15000, css);
    await element.click();
  };
  const textOf = (css) => script('return document.querySelector(arguments[0])?.textContent ?? null', css);
  const row = (file) => `.tree-row[data-path="${file}"]`;

  // A clicked tab is shown once its file was checked: until then the pane shown is the one before.
  const tabShown = (file) =>
    waitFor(async () => (await script('return document.querySelector(".preview-tab.active")?.dataset.path')) === file, 10000, `the tab of ${file}`);
  async function showTab(file) {
    await click(`.preview-tab[data-path="${file}"]`);
    await tabShown(file);
  }

  async function openFromPanel(file) {
    if (!(await script('return !!document.querySelector(".workspace-panel")'))) await click('button[aria-label="展开工作区面板"]');
    if (path.dirname(file) !== workspace && !(await script('return !!document.querySelector(arguments[0])', row(file)))) {
      await click(row(path.dirname(file)));
    }
    await click(row(file));
    await tabShown(file);
  }

  const activePane = '.pane-slot:not([hidden]) .preview-pane';
  // Once the column's width animation is over and two more frames are drawn, the picture holds
  // what the page shows now.
  async function shoot(name) {
    await app.web.executeAsyncScript(
      'const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done())), 400)');
    await app.screenshot(name);
    app.desktopScreenshot(`desktop-${name}`);
  }

  before(async () => {
    files = writeWorkspace(workspace);
    fakeApplication(session.home, 'dravnel-e2e-viewer', 'E2E Viewer', record);
    makeDefaultFor(session.home, 'dravnel-e2e-viewer', 'text/plain');
    app = await session.start();
    // Signed in from the stored record and a cached user; the page's catalog request has no service
    // here, so the start-up preparation is handed an empty catalog.
    await app.waitForPage();
    await script('localStorage.setItem("dravnel.rightSidebarWidth", "560")');
    await signInOffline(app);
    const started = (await startWithEmptyCatalog(app).catch(() => false)) ? 'started'
      : await script('return document.body.innerText');
    if (started !== 'started') {
      blocked = `the page could not start its agent: ${started.replace(/\s+/g, ' ').slice(0, 200)}`;
      return;
    }

    // A conversation in the workspace, with one finished turn so that it is listed.
    await app.listenInPage('vestomar-event');
    const conversation = await ok('vestomar_new_session', { directory: workspace });
    const id = conversation.conversationId;
    await ok('vestomar_send_message', { sessionId: id, parts: [{ type: 'text', text: 'hello' }], layout: { nodes: [{ kind: 'text' }] } });
    await waitFor(async () => (await app.received('vestomar-event')).some((e) => e.conversationId === id && e.msg?.type === 'task_complete'),
      20000, 'the turn to end');

    // The page lists it after a reload; a notification click shows it.
    await app.web.navigate().refresh();
    await app.waitForPage();
    await waitFor(() => script('return !!document.querySelector(".main-view")'), 30000, 'the main view');
    await startWithEmptyCatalog(app).catch(() => false);
    await waitFor(async () => {
      await script('window.__DRAVNEL_BRIDGE__.emit([{event: "notification-clicked", payload: arguments[0]}])', id);
      return script('return document.querySelector(".page-session")?.dataset.selected === arguments[0]', id);
    }, 30000, 'the conversation to show');
  });
  after(async () => {
    // Signed in, closing the window keeps the application in the tray; Quit ends it.
    if (app?.pid && isAlive(app.pid)) {
      app.pressQuit();
      await waitFor(() => !isAlive(app.pid), 15000, 'the application to exit').catch(() => {});
      if (!isAlive(app.pid)) app.pid = undefined;
    }
    await session.stop();
  });

  test('the workspace panel lists the folder', async (t) => {
    if (blocked) return t.skip(blocked);
    await click('button[aria-label="展开工作区面板"]');
    await waitFor(() => script('return !!document.querySelector(arguments[0])', row(files.csv)), 15000, 'the tree');
    assert.equal(await textOf('.workspace-heading'), '工作区');
    await shoot('preview-workspace-panel.png');
  });

  const renderers = [
    ['text', 'preview-text.png', () => textOf(`${activePane} .cm-content`), (t) => t?.includes('季度总结')],
    ['markdown', 'preview-markdown.png', () => textOf(`${activePane} .markdown-body`), (t) => t?.includes('项目说明') && t.includes('华东')],
    ['html', 'preview-html.png', () => script(`return document.querySelector(arguments[0])?.contentDocument?.querySelector('a[data-disabled-href="mailto:a@b.c"]')?.textContent ?? ''`, `${activePane} iframe.preview-frame`), (t) => t === 'mail'],
    ['code', 'preview-code.png', () => script(`return document.querySelectorAll(arguments[0]).length`, `${activePane} .cm-content span`), (n) => n > 0],
    ['csv', 'preview-csv.png', () => textOf(`${activePane} .table-grid`), (t) => t?.includes('华东') && t.includes('amount')],
    ['xlsx', 'preview-xlsx.png', () => textOf(`${activePane} .table-view`), (t) => t?.includes('laptops') && t.includes('Notes')],
    ['pdf', 'preview-pdf.png', () => script(`return [...document.querySelectorAll(arguments[0])].filter((c) => c.width > 0).length`, `${activePane} .pdf-page canvas`), (n) => n === 2],
    ['docx', 'preview-docx.png', () => script(`return document.querySelector(arguments[0])?.contentDocument?.body?.textContent ?? ''`, `${activePane} iframe.word-frame`), (t) => t.includes('Quarterly letter')],
    ['pptx', 'preview-pptx.png', () => script(`const d = document.querySelector(arguments[0])?.contentDocument; return d ? [d.querySelectorAll('.pptx-slide').length, d.querySelectorAll('img').length, d.querySelectorAll('script').length, d.body.textContent] : null`, `${activePane} iframe.word-frame`), (r) => r?.[0] === 2 && r[1] === 1 && r[2] === 0 && r[3].includes('Quarterly review') && r[3].includes('<script>')],
    ['image', 'preview-image.png', () => textOf(`${activePane} [data-state="unsupported"]`), (t) => t?.includes('无法预览该文件') && t.includes('用外部应用打开')],
  ];
  for (const [kind, shot, probe, shown] of renderers) {
    test(`a ${kind} file opens in a tab and is shown`, async (t) => {
      if (blocked) return t.skip(blocked);
      await openFromPanel(files[kind]);
      await waitFor(async () => shown(await probe()), 20000, `the ${kind} preview`);
      await shoot(shot);
    });
  }

  test('"打开方式" offers the installed application, which opens the file', async (t) => {
    if (blocked) return t.skip(blocked);
    await showTab(files.text);
    await click(`${activePane} button[title="打开方式"]`);
    const item = `${activePane} .open-with-menu .menu-item[title="E2E Viewer"]`;
    await waitFor(() => script('return !!document.querySelector(arguments[0])', item), 15000, 'the application in the menu');
    assert.equal(await textOf(`${activePane} .open-with-menu .menu-item`), '打开文件所在位置');
    await shoot('preview-open-with.png');
    await click(item);
    await waitFor(() => existsSync(record) && readFileSync(record, 'utf8') === `${files.text}\n`, 10000, 'the application to record the file');
  });

  test('a rewritten or replaced file reloads in place and says so; a tab shown again is where it was', async (t) => {
    if (blocked) return t.skip(blocked);
    const scroller = `${activePane} .cm-scroller`;
    const scrollTop = () => script('return document.querySelector(arguments[0])?.scrollTop ?? -1', scroller);
    await showTab(files.text);
    await waitFor(async () => (await textOf(`${activePane} .cm-content`))?.includes('季度总结'), 10000, 'the text');
    await script('document.querySelector(arguments[0]).scrollTop = 600', scroller);
    await waitFor(async () => (await scrollTop()) === 600, 5000, 'the scroll');
    await click(`.preview-tab[data-path="${files.csv}"]`);
    await click(`.preview-tab[data-path="${files.text}"]`);
    await waitFor(async () => (await scrollTop()) === 600, 5000, 'the position after switching tabs');

    const lines = Array.from({ length: 150 }, (_, i) => `Region ${i + 1}: figures revised.`).join('\n');
    writeFileSync(files.text, `季度总结（修订）\n\nRevenue grew again.\n${lines}\n`);
    await waitFor(async () => (await textOf(`${activePane} .cm-content`))?.includes('revised'), 15000, 'the reload');
    await waitFor(async () => (await textOf('.updated-hint')) === '已更新至最新版本', 5000, 'the updated hint');
    await waitFor(async () => (await scrollTop()) === 600, 5000, 'the position after the reload');
    await shoot('preview-updated.png');

    // Saved as editors save: a new file renamed over the old one.
    writeFileSync(`${files.text}.tmp`, `季度总结\n\n${lines.replaceAll('revised', 'replaced')}\n`);
    renameSync(`${files.text}.tmp`, files.text);
    await waitFor(async () => (await textOf(`${activePane} .cm-content`))?.includes('replaced'), 15000, 'the reload after a rename');
  });
});
