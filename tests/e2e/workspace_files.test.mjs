// Workspace files in the real application: a fake application installed in the XDG folders of a
// private home is offered for a workspace file (the default first), gets its icon drawn on the
// window's thread, and records the file it is asked to open; a pasted attachment is stored and
// reported available; the workspace lists through the bridge.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fakeApplication, fakeApplicationDataDirs, makeDefaultFor, write } from './fake_applications.mjs';
import { AppSession, childrenOf, homeEnv, privateHome, processesOfHome, waitFor } from './harness.mjs';

describe('workspace files', () => {
  const home = privateHome('files');
  const record = path.join(home, 'opened.txt');
  const workspace = path.join(home, 'workspace');
  const report = path.join(workspace, 'report.txt');
  let viewer;
  let app;
  before(async () => {
    viewer = fakeApplication(home, 'dravnel-e2e-viewer', 'E2E Viewer', record);
    makeDefaultFor(home, 'dravnel-e2e-viewer', 'text/plain');
    write(report, 'quarterly figures\n');
    const env = homeEnv(home, { XDG_DATA_DIRS: fakeApplicationDataDirs(home) });
    app = await AppSession.start({ env });
  });
  after(async () => {
    await app?.quit();
    // WebKit's processes outlive the application briefly and still write into the home.
    await waitFor(() => processesOfHome(home).length === 0, 15000, 'the processes of the home to end').catch(() => {});
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  test('"open with" offers the installed application first and it opens the file', async () => {
    const listed = await app.invoke('artifact_compatible_applications', { path: report });
    assert.equal(listed.ok, true, listed.error);
    assert.deepEqual(listed.value[0], { name: 'E2E Viewer', path: viewer, iconPath: null, isDefault: true });

    // The icon is drawn in the background; a later listing carries it.
    const icon = await waitFor(async () => {
      const again = await app.invoke('artifact_compatible_applications', { path: report });
      return again.value?.[0]?.iconPath;
    }, 10000, 'the icon to be drawn');
    assert.equal(path.dirname(icon), path.join(home, '.cache/cn.dravnel/artifact-application-icons'));
    assert.deepEqual([...readFileSync(icon).subarray(1, 4)], [...Buffer.from('PNG')]);

    const opened = await app.invoke('open_artifact_with_application', { path: report, applicationPath: viewer });
    assert.deepEqual(opened, { ok: true, value: null });
    await waitFor(() => existsSync(record) && readFileSync(record, 'utf8') === `${report}\n`, 10000,
      'the fake application to record the file');
    assert.deepEqual(childrenOf(app.pid).filter((pid) => {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'Z';
    }), [], 'no unreaped child');

    const planted = path.join(workspace, 'planted.desktop');
    write(planted, `[Desktop Entry]\nType=Application\nName=Planted\nExec=touch ${path.join(home, 'ran')}\n`);
    const refused = await app.invoke('open_artifact_with_application', { path: report, applicationPath: planted });
    assert.deepEqual(refused, { ok: false, error: 'Application path is not an app bundle' });
  });

  test('a pasted attachment is stored and listed as available', async () => {
    const staging = await app.invoke('get_tmp_upload_dir');
    assert.deepEqual(staging, { ok: true, value: path.join(home, '.dravnel/tmp-uploads') });
    const pasted = await app.invoke('upload_save_paste_file', {
      directoryPath: staging.value, fileName: 'clip board.png', fileData: Buffer.from('pixels').toString('base64'),
      uploadOwnerId: 'staging_e2e',
    });
    assert.equal(pasted.ok, true, pasted.error);
    assert.match(pasted.value, /\/\.dravnel\/attachments\/staging_e2e\/\d+_clip_board\.png$/);
    assert.equal(readFileSync(pasted.value, 'utf8'), 'pixels');
    assert.deepEqual(await app.invoke('check_attachment_paths', { paths: [pasted.value] }),
      { ok: true, value: [{ path: pasted.value, status: 'available' }] });

    const listed = await app.invoke('directory_file_list', { directory: workspace, path: '' });
    assert.deepEqual(listed.value.map((entry) => entry.path), ['planted.desktop', 'report.txt']);
  });
});
