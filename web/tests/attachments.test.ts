import { createRoot, createSignal } from 'solid-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import {
  attachmentTypeOfMime,
  attachmentTypeOfPath,
  createAttachmentIds,
  encodeBase64,
  kMaxLocalFileBytes,
  kMaxPasteBytes,
  nextPasteName,
  pasteExtension,
  type Attachment,
} from '../src/composer/attachment';
import { createAttachmentController, createDropController, kDragDropEvent, kDragEnterEvent } from '../src/composer/attachmentController';
import { defaultDropZone, insideRect, toPagePosition } from '../src/composer/dropZone';
import { previewMimeOf } from '../src/composer/kinds';
import type { PromptNode } from '../src/composer/nodes';
import { deleteUploads, findMissingAttachments, promoteStagedUploads } from '../src/composer/uploads';
import { kLogDeleteUploadFailed } from '../src/logTexts';
import * as t from '../src/texts';
import { flush } from './support/deferred';

const upload = (id: string, path: string, directoryPath: string, uploadOwnerId: string): Attachment => ({
  id,
  type: 'file',
  path,
  name: path.split('/').pop() as string,
  source: 'upload',
  directoryPath,
  uploadOwnerId,
});
const local = (id: string, path: string): Attachment => ({ id, type: 'file', path, name: path.split('/').pop() as string, source: 'local' });

describe('attachment kinds', () => {
  const byPath: [string, string][] = [
    ['/a/shot.PNG', 'image'],
    ['/a/scan.tiff', 'image'],
    ['/a/icon.ico', 'image'],
    ['/a/report.pdf', 'file'],
    ['/a/archive', 'file'],
    ['C:\\pics\\x.webp', 'image'],
  ];
  for (const [path, type] of byPath) it(`${path} is a ${type}`, () => expect(attachmentTypeOfPath(path)).toBe(type));
  const byMime: [string, string, string][] = [
    ['image/png', 'image', 'png'],
    ['image/svg+xml', 'image', 'svg'],
    ['image/x-icon', 'image', 'x-icon'],
    ['image/heic', 'file', 'heic'],
    ['application/pdf', 'file', 'bin'],
  ];
  for (const [mime, type, ext] of byMime) {
    it(`${mime} is a ${type} with the extension ${ext}`, () => {
      const kind = attachmentTypeOfMime(mime);
      expect([kind, pasteExtension(mime, '', kind === 'image' || mime.startsWith('image/'))]).toEqual([type, ext]);
    });
  }
  it('previews take the MIME type of their extension, PNG otherwise', () => {
    expect(['a.jpg', 'a.JPEG', 'a.svg', 'a.tif', 'a.xyz'].map(previewMimeOf)).toEqual(['image/jpeg', 'image/jpeg', 'image/svg+xml', 'image/tiff', 'image/png']);
  });
  it('makes ids "attach_<n>_<ms>"', () => {
    const next = createAttachmentIds(() => 1700);
    expect([next(), next()]).toEqual(['attach_1_1700', 'attach_2_1700']);
  });
});

describe('paste names', () => {
  const cases: [string, string, string[], string][] = [
    ['a first paste', 'png', [], 'paste.png'],
    ['past paste.png and paste-3.jpg', 'png', ['paste.png', 'paste-3.jpg'], 'paste-4.png'],
    ['numbers count across extensions and letter case', 'JPG', ['PASTE-7.png', 'other.png'], 'paste-8.jpg'],
    ['a name with a further dot is not a paste name', 'png', ['paste.tar.gz'], 'paste.png'],
    ['leading dots and an empty extension', '..', [], 'paste.bin'],
  ];
  for (const [behaviour, ext, taken, name] of cases) it(behaviour, () => expect(nextPasteName(ext, taken)).toBe(name));
});

describe('base64 of pasted bytes', () => {
  for (const size of [0, 1, 2, 32_767, 32_768, 32_769, 49_152, 100_000]) {
    it(`encodes ${size} bytes as one canonical string`, () => {
      const bytes = new Uint8Array(size).map((_, i) => (i * 7 + 3) & 255);
      const encoded = encodeBase64(bytes);
      expect(encoded).toBe(Buffer.from(bytes).toString('base64'));
      expect(encoded.replace(/=+$/, '')).not.toContain('=');
    });
  }
});

describe('send-time operations', () => {
  it('finds missing files; unreadable ones stay; a failed check finds none', async () => {
    const fake = createFakeBridge();
    const list = [local('a', '/a'), local('b', '/b'), local('c', '/c')];
    fake.answer('check_attachment_paths', [
      { path: '/a', status: 'missing' },
      { path: '/b', status: 'unreadable' },
      { path: '/c', status: 'available' },
    ]);
    expect([...(await findMissingAttachments(fake.bridge, list))]).toEqual(['a']);
    expect(fake.callsOf('check_attachment_paths')).toEqual([{ paths: ['/a', '/b', '/c'] }]);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.fail('check_attachment_paths', 'boom');
    expect((await findMissingAttachments(fake.bridge, list)).size).toBe(0);
    expect((await findMissingAttachments(fake.bridge, [])).size).toBe(0);
    expect(fake.callsOf('check_attachment_paths')).toHaveLength(2);
  });

  it('promotes staged pastes into the new conversation and keeps the rest', async () => {
    const fake = createFakeBridge();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.on('upload_copy_file_to_directory', (args) => {
      if (args.filePath === '/stage/bad.png') throw 'copy failed';
      if (args.filePath === '/conv/.dravnel/attachments/t1/same.png') return args.filePath;
      return `/conv/.dravnel/attachments/t1/${String(args.filePath).split('/').pop()}`;
    });
    const list = [
      local('l', '/home/u/doc.pdf'),
      upload('s', '/stage/paste.png', '/stage', 'staging_attach_1_1'),
      upload('bad', '/stage/bad.png', '/stage', 'staging_attach_1_1'),
      upload('here', '/conv/.dravnel/attachments/t1/here.png', '/conv', 't1'),
      upload('same', '/conv/.dravnel/attachments/t1/same.png', '/conv', 'other-owner'),
    ];
    expect(await promoteStagedUploads(fake.bridge, list, '  ', 't1')).toEqual({ attachments: list, obsolete: [], promoted: [] });
    const result = await promoteStagedUploads(fake.bridge, list, ' /conv ', 't1');
    expect(result.attachments.map((a) => [a.id, a.path, a.directoryPath, a.uploadOwnerId])).toEqual([
      ['l', '/home/u/doc.pdf', undefined, undefined],
      ['s', '/conv/.dravnel/attachments/t1/paste.png', '/conv', 't1'],
      ['bad', '/stage/bad.png', '/stage', 'staging_attach_1_1'],
      ['here', '/conv/.dravnel/attachments/t1/here.png', '/conv', 't1'],
      ['same', '/conv/.dravnel/attachments/t1/same.png', '/conv', 't1'],
    ]);
    expect(result.obsolete.map((a) => a.id)).toEqual(['s']);
    expect(result.promoted.map((a) => a.path)).toEqual(['/conv/.dravnel/attachments/t1/paste.png']);
    expect(fake.callsOf('upload_copy_file_to_directory').map((a) => a.filePath)).toEqual(['/stage/paste.png', '/stage/bad.png', '/conv/.dravnel/attachments/t1/same.png']);
  });

  it('never lists as promoted a copy that reuses a file another record already holds', async () => {
    const fake = createFakeBridge();
    fake.answer('upload_copy_file_to_directory', '/conv/x/shot.png');
    const list = [upload('a', '/stage/1/shot.png', '/stage', 'st'), upload('b', '/stage/2/shot.png', '/stage', 'st')];
    const result = await promoteStagedUploads(fake.bridge, list, '/conv', 't1');
    expect(result.promoted.map((a) => a.id)).toEqual(['a']);
    expect(result.obsolete.map((a) => a.id)).toEqual(['a', 'b']);
  });

  it('deletes only pasted files with a base directory; failures are only logged', async () => {
    const fake = createFakeBridge();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    warn.mockClear();
    fake.on('upload_delete_file', (args) => {
      if (args.filePath === '/s/b') throw 'gone';
      return true;
    });
    await deleteUploads(fake.bridge, [upload('a', '/s/a', '/s', 'o'), local('l', '/x'), upload('b', '/s/b', '/s', 'o'), upload('c', '/s/c', '', 'o')]);
    expect(fake.callsOf('upload_delete_file')).toEqual([
      { directoryPath: '/s', filePath: '/s/a', uploadOwnerId: 'o' },
      { directoryPath: '/s', filePath: '/s/b', uploadOwnerId: 'o' },
    ]);
    expect(warn.mock.calls).toEqual([[kLogDeleteUploadFailed, 'gone']]);
  });
});

function controllerFixture(options: { selected?: string | null; directory?: string; initial?: Attachment[] } = {}) {
  const fake = createFakeBridge();
  const notices = { success: vi.fn(), warning: vi.fn(), error: vi.fn() };
  let ids = 0;
  return createRoot((dispose) => {
    const [attachments, setAttachments] = createSignal<Attachment[]>(options.initial ?? []);
    const [nodes, setNodes] = createSignal<PromptNode[]>([]);
    const controller = createAttachmentController({
      bridge: fake.bridge,
      attachments,
      setAttachments,
      setPromptNodes: (change) => setNodes(change(nodes())),
      workingDirectory: () => options.directory ?? '',
      selectedSessionId: () => options.selected ?? null,
      blocked: () => false,
      notices,
      newId: () => `attach_${(ids += 1)}_0`,
    });
    return { fake, notices, attachments, nodes, setNodes, controller, dispose };
  });
}

describe('adding chosen and dropped files', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps sizes up to the limit, refuses one byte more and names unreadable files', async () => {
    const f = controllerFixture();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const sizes: Record<string, number> = { '/a/ok.bin': kMaxLocalFileBytes, '/a/big.bin': kMaxLocalFileBytes + 1, '/a/pic.png': 10 };
    f.fake.on('plugin:fs|stat', (args) => {
      const size = sizes[args.path as string];
      if (size === undefined) throw 'No such file';
      return { size };
    });
    f.fake.answer('attachment_image_data_url', 'data:image/png;base64,AA==');
    expect(await f.controller.addLocalFileAttachments(['/a/ok.bin', '/a/big.bin', '/a/gone.txt', '/a/pic.png'])).toBe(2);
    expect(f.attachments().map((a) => [a.name, a.type, a.source, a.previewUrl])).toEqual([
      ['ok.bin', 'file', 'local', undefined],
      ['pic.png', 'image', 'local', 'data:image/png;base64,AA=='],
    ]);
    expect(f.notices.warning.mock.calls).toEqual([[t.kFileTooLarge], [t.fileSizeUnreadable('gone.txt')]]);
    // the preview comes from the back end, which bounds its size; the file is never read whole here
    expect(f.fake.callsOf('plugin:fs|read_file')).toEqual([]);
    f.dispose();
  });

  it('adds the first ten of twelve files and warns once', async () => {
    const f = controllerFixture();
    f.fake.answer('plugin:fs|stat', { size: 1 });
    const paths = Array.from({ length: 12 }, (_, i) => `/f/${i}.txt`);
    expect(await f.controller.addLocalFileAttachments(paths)).toBe(10);
    expect(f.attachments()).toHaveLength(10);
    expect(f.notices.warning.mock.calls).toEqual([[t.kTooManyAttachments]]);
    f.dispose();
  });

  it('counts several refused files in one message', async () => {
    const f = controllerFixture();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    f.fake.on('plugin:fs|stat', (args) => {
      if (String(args.path).includes('gone')) throw 'missing';
      return { size: kMaxLocalFileBytes + 5 };
    });
    await f.controller.addLocalFileAttachments(['/big1', '/big2', '/gone1', '/gone2']);
    expect(f.notices.warning.mock.calls).toEqual([[t.filesTooLarge(2)], [t.filesSizeUnreadable(2)]]);
    f.dispose();
  });

  it('opens the file dialog titled "选择文件" and adds the chosen paths', async () => {
    const f = controllerFixture();
    f.fake.answer('plugin:dialog|open', ['/x/a.md']).answer('plugin:fs|stat', { size: 3 });
    expect(await f.controller.handlePickFiles()).toBe(1);
    expect(f.fake.callsOf('plugin:dialog|open')).toEqual([{ title: t.kChooseFiles, multiple: true, directory: false }]);
    f.fake.fail('plugin:dialog|open', 'no portal');
    expect(await f.controller.handlePickFiles()).toBe(0);
    expect(f.notices.error).toHaveBeenCalledWith(t.kFilePickerFailed);
    f.dispose();
  });
});

function pasteEvent(files: File[], types: string[] = files.length > 0 ? ['Files'] : []) {
  const event = new Event('paste', { cancelable: true }) as ClipboardEvent;
  const items = files.map((file) => ({ kind: 'file', type: file.type, getAsFile: () => file }));
  Object.defineProperty(event, 'clipboardData', { value: { items, types, getData: () => '' } });
  return event;
}

describe('pasting files', () => {
  afterEach(() => vi.useRealTimers());

  it('writes into the staging folder under the staging owner on the welcome page', async () => {
    const f = controllerFixture();
    f.fake.answer('get_tmp_upload_dir', '/home/u/.dravnel/tmp-uploads').on('upload_save_paste_file', (args) => `${args.directoryPath}/x/${args.fileName}`);
    const png = new File([new Uint8Array([137, 80, 78, 71])], 'image.png', { type: 'image/png' });
    const event = pasteEvent([png]);
    expect(await f.controller.handlePaste(event)).toBe(1);
    expect(event.defaultPrevented).toBe(true);
    const [call] = f.fake.callsOf('upload_save_paste_file');
    expect(call).toEqual({ directoryPath: '/home/u/.dravnel/tmp-uploads', fileName: 'paste.png', fileData: 'iVBORw==', uploadOwnerId: f.controller.stagingOwnerId });
    expect(f.controller.stagingOwnerId).toMatch(/^staging_attach_\d+_\d+$/);
    expect(f.attachments()[0]).toMatchObject({ type: 'image', name: 'paste.png', source: 'upload', previewUrl: 'data:image/png;base64,iVBORw==', directoryPath: '/home/u/.dravnel/tmp-uploads' });
    f.dispose();
  });

  it('writes into the open conversation under its id and names two unnamed pictures apart', async () => {
    const f = controllerFixture({ selected: 'conv-1', directory: '/w/conv' });
    f.fake.on('upload_save_paste_file', (args) => `/w/conv/.dravnel/attachments/conv-1/${args.fileName}`);
    const a = new File([new Uint8Array([1])], '', { type: 'image/png' });
    const b = new File([new Uint8Array([2])], 'image.PNG', { type: 'image/png' });
    const doc = new File([new Uint8Array([3])], 'notes.txt', { type: 'text/plain' });
    expect(await f.controller.handlePaste(pasteEvent([a, b, doc]))).toBe(3);
    expect(f.fake.callsOf('upload_save_paste_file').map((c) => [c.directoryPath, c.fileName, c.uploadOwnerId])).toEqual([
      ['/w/conv', 'paste.png', 'conv-1'],
      ['/w/conv', 'paste-2.png', 'conv-1'],
      ['/w/conv', 'notes.txt', 'conv-1'],
    ]);
    expect(f.fake.callsOf('get_tmp_upload_dir')).toEqual([]);
    f.dispose();
  });

  it('refuses items above 50 MB one by one and reports a failed write', async () => {
    const f = controllerFixture({ selected: 'c', directory: '/w' });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    f.fake.on('upload_save_paste_file', (args) => {
      if (args.fileName === 'bad.txt') throw 'Failed to decode base64 data';
      return `/w/${args.fileName}`;
    });
    const sized = (name: string, size: number) => {
      const file = new File([new Uint8Array(1)], name, { type: 'text/plain' });
      Object.defineProperty(file, 'size', { value: size });
      return file;
    };
    const added = await f.controller.handlePaste(pasteEvent([sized('edge.txt', kMaxPasteBytes), sized('over.txt', kMaxPasteBytes + 1), sized('bad.txt', 1)]));
    expect(added).toBe(1);
    expect(f.notices.warning.mock.calls).toEqual([[t.kPasteTooLarge]]);
    expect(f.notices.error.mock.calls).toEqual([[t.kPasteSaveFailed]]);
    f.dispose();
  });

  it('leaves a text paste to the editor and reads the clipboard picture after a paste shortcut', async () => {
    vi.useFakeTimers();
    const f = controllerFixture();
    f.fake
      .answer('plugin:clipboard|read_image', new Uint8Array([9, 9, 9]).buffer)
      .answer('get_tmp_upload_dir', '/tmp-up')
      .on('upload_save_paste_file', (args) => `/tmp-up/${args.fileName}`);
    const text = pasteEvent([], ['text/plain']);
    expect(await f.controller.handlePaste(text)).toBe(0);
    expect(text.defaultPrevented).toBe(false);
    f.controller.handlePasteShortcut(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true }));
    await vi.advanceTimersByTimeAsync(60);
    expect(f.fake.callsOf('upload_save_paste_file').map((c) => [c.fileName, c.fileData])).toEqual([['paste.png', 'CQkJ']]);
    f.dispose();
  });
});

describe('removing an attachment', () => {
  it('removes every chip that refers to it and deletes its pasted file', async () => {
    const pasted = upload('p', '/s/paste.png', '/s', 'o');
    const f = controllerFixture({ initial: [pasted, local('k', '/keep.txt')] });
    f.fake.answer('upload_delete_file', true);
    f.setNodes([
      { type: 'text', text: 'a ' },
      { type: 'attachment-reference', attachmentId: 'p', occurrenceId: '1' },
      { type: 'text', text: ' b ' },
      { type: 'attachment-reference', attachmentId: 'p', occurrenceId: '2' },
      { type: 'attachment-reference', attachmentId: 'k', occurrenceId: '3' },
    ]);
    f.controller.removeAttachment('p');
    await flush();
    expect(f.nodes()).toEqual([{ type: 'text', text: 'a  b ' }, { type: 'attachment-reference', attachmentId: 'k', occurrenceId: '3' }]);
    expect(f.attachments().map((a) => a.id)).toEqual(['k']);
    expect(f.fake.callsOf('upload_delete_file')).toEqual([{ directoryPath: '/s', filePath: '/s/paste.png', uploadOwnerId: 'o' }]);
    f.controller.removeAttachment('k');
    expect(f.fake.callsOf('upload_delete_file')).toHaveLength(1);
    f.dispose();
  });
});

describe('dropping files', () => {
  it('computes the box and takes GTK positions as page pixels', () => {
    expect(defaultDropZone(1200, 720)).toEqual({ left: 300, top: 210, width: 600, height: 300 });
    expect(defaultDropZone(500, 400)).toEqual({ left: 24, top: 50, width: 452, height: 300 });
    const zone = defaultDropZone(1200, 720);
    expect([insideRect(zone, 300, 210), insideRect(zone, 900, 510), insideRect(zone, 299, 300), insideRect(zone, 600, 511)]).toEqual([true, true, false, false]);
    expect(toPagePosition({ x: 640, y: 400 }, 2, false)).toEqual({ x: 640, y: 400 });
    expect(toPagePosition({ x: 640, y: 400 }, 2, true)).toEqual({ x: 320, y: 200 });
  });

  it('adds files dropped on the box and warns about files dropped beside it', async () => {
    const fake = createFakeBridge();
    const notices = { success: vi.fn(), warning: vi.fn(), error: vi.fn() };
    const add = vi.fn(async (paths: string[]) => paths.length);
    const drop = createRoot((dispose) => ({
      ...createDropController({ bridge: fake.bridge, add, blocked: () => false, notices, windowSize: () => ({ width: 1200, height: 720 }) }),
      dispose,
    }));
    fake.emit(kDragEnterEvent, { paths: ['/a.txt'], position: { x: 10, y: 10 } });
    expect([drop.dragging(), drop.overZone()]).toEqual([true, false]);
    fake.emit(kDragDropEvent, { paths: ['/a.txt'], position: { x: 10, y: 10 } });
    await flush();
    expect(notices.warning).toHaveBeenCalledWith(t.kDropOutsideZone);
    expect(add).not.toHaveBeenCalled();
    fake.emit(kDragEnterEvent, { paths: ['/a.txt'], position: { x: 600, y: 360 } });
    expect(drop.overZone()).toBe(true);
    fake.emit(kDragDropEvent, { paths: ['/a.txt'], position: { x: 600, y: 360 } });
    await flush();
    expect(add).toHaveBeenCalledWith(['/a.txt'], 'drag_drop');
    expect(notices.success).toHaveBeenCalledWith(t.filesAdded(1));
    expect([drop.dragging(), drop.overZone()]).toEqual([false, false]);
    drop.dispose();
  });
});
