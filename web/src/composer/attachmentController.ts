// Adding and removing the composer's attachments: chosen and dropped files (kept where they are),
// pasted files and pictures (written by the back end into the conversation's directory or the
// staging folder), and the drag-and-drop of the window.
import { batch, createSignal, onCleanup, type Accessor } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import type { Bridge } from '../bridge';
import * as logs from '../logTexts';
import * as t from '../texts';
import {
  attachmentTypeOfMime,
  attachmentTypeOfPath,
  encodeBase64,
  kMaxAttachments,
  kMaxLocalFileBytes,
  kMaxPasteBytes,
  needsGeneratedName,
  nextAttachmentId,
  nextPasteName,
  pasteExtension,
  type Attachment,
} from './attachment';
import { defaultDropZone, insideRect, toPagePosition, type Rect } from './dropZone';
import { baseName, extensionOf } from './kinds';
import { removeAttachmentReferences, type PromptNode } from './nodes';

export interface Notices {
  success(text: string): void;
  warning(text: string): void;
  error(text: string): void;
}

export interface AttachmentControllerDeps {
  bridge: Pick<Bridge, 'invoke' | 'listen' | 'insideShell'>;
  attachments: Accessor<Attachment[]>;
  setAttachments: (next: Attachment[] | ((list: Attachment[]) => Attachment[])) => void;
  setPromptNodes: (change: (nodes: PromptNode[]) => PromptNode[]) => void;
  /** The conversation's working directory; empty on the welcome page. */
  workingDirectory: Accessor<string>;
  selectedSessionId: Accessor<string | null>;
  /** Sending is refused by the version gate: drops are ignored. */
  blocked: Accessor<boolean>;
  notices: Notices;
  newId?: () => string;
  track?: TrackEvent;
  now?: () => number;
}

/** A pasted item: its bytes on demand, its MIME type and name. */
export interface PastedItem {
  mime: string;
  name: string;
  size: number;
  bytes(): Promise<Uint8Array>;
}

export const kClipboardFallbackDelayMs = 50;

export function createAttachmentController(deps: AttachmentControllerDeps) {
  const { bridge, notices } = deps;
  const newId = deps.newId ?? nextAttachmentId;
  const track = deps.track ?? (() => {});
  const now = deps.now ?? Date.now;
  const stagingOwnerId = `staging_${newId()}`;

  const appendRecords = (records: Attachment[], method: string) => {
    if (records.length === 0) return;
    deps.setAttachments((list) => [...list, ...records]);
    const count = deps.attachments().length;
    for (const record of records) track('attachment_added', { upload_method: method, file_type: extensionOf(record.name), attachment_count: count });
  };

  const tooMany = () => {
    notices.warning(t.kTooManyAttachments);
    track('attachment_add_failed', { error_type: 'too_many_files' });
  };

  async function addLocalFileAttachments(paths: string[], method = 'click'): Promise<number> {
    const records: Attachment[] = [];
    const tooLarge: string[] = [];
    const unreadable: string[] = [];
    for (const path of paths) {
      if (deps.attachments().length + records.length >= kMaxAttachments) {
        tooMany();
        break;
      }
      const name = baseName(path);
      let size: number;
      try {
        size = (await bridge.invoke('plugin:fs|stat', { path })).size;
      } catch (error) {
        console.warn(logs.kLogLocalSizeFailed, error);
        unreadable.push(name);
        continue;
      }
      if (size > kMaxLocalFileBytes) {
        tooLarge.push(name);
        continue;
      }
      const type = attachmentTypeOfPath(path);
      const record: Attachment = { id: newId(), type, path, name, source: 'local' };
      if (type === 'image') {
        // The back end makes the preview and refuses pictures too large for one, so a huge file is
        // never pulled whole into the page.
        try {
          record.previewUrl = await bridge.invoke('attachment_image_data_url', { filePath: path });
        } catch (error) {
          console.warn(logs.kLogLocalPreviewFailed, error);
        }
      }
      records.push(record);
    }
    appendRecords(records, method);
    if (tooLarge.length > 0) {
      notices.warning(tooLarge.length === 1 ? t.kFileTooLarge : t.filesTooLarge(tooLarge.length));
      track('attachment_add_failed', { error_type: 'file_too_large' });
    }
    if (unreadable.length > 0) {
      notices.warning(unreadable.length === 1 ? t.fileSizeUnreadable(unreadable[0]) : t.filesSizeUnreadable(unreadable.length));
      track('attachment_add_failed', { error_type: 'file_unreadable' });
    }
    return records.length;
  }

  async function handlePickFiles(): Promise<number> {
    track('file_picker_opened', { source: 'upload_button', picker_type: 'file', multiple: true });
    let chosen: string | string[] | null;
    try {
      chosen = await bridge.invoke('plugin:dialog|open', { title: t.kChooseFiles, multiple: true, directory: false });
    } catch {
      notices.error(t.kFilePickerFailed);
      track('attachment_add_failed', { error_type: 'picker_open_failed' });
      return 0;
    }
    if (chosen === null || (Array.isArray(chosen) && chosen.length === 0)) {
      track('file_picker_cancelled', {});
      return 0;
    }
    return addLocalFileAttachments(Array.isArray(chosen) ? chosen : [chosen], 'click');
  }

  /** Writes pasted items through the back end; answers how many were added. */
  async function savePastedItems(items: PastedItem[], method: string): Promise<number> {
    let directory = deps.workingDirectory().trim();
    if (directory === '') {
      try {
        directory = await bridge.invoke('get_tmp_upload_dir');
      } catch {
        notices.error(t.kStagingFolderFailed);
        track('attachment_add_failed', { error_type: 'temporary_directory_failed' });
        return 0;
      }
    }
    const owner = deps.selectedSessionId() ?? stagingOwnerId;
    const taken = new Set<string>(deps.attachments().map((a) => a.name));
    for (const item of items) if (item.name !== '' && item.name.toLowerCase() !== 'image.png') taken.add(item.name);
    const records: Attachment[] = [];
    let failures = 0;
    for (const item of items) {
      if (deps.attachments().length + records.length >= kMaxAttachments) {
        tooMany();
        break;
      }
      if (item.size > kMaxPasteBytes) {
        failures += 1;
        notices.warning(t.kPasteTooLarge);
        continue;
      }
      const type = attachmentTypeOfMime(item.mime);
      const name = needsGeneratedName(item.name) ? nextPasteName(pasteExtension(item.mime, item.name, type === 'image'), taken) : item.name;
      try {
        const data = encodeBase64(await item.bytes());
        const path = await bridge.invoke('upload_save_paste_file', { directoryPath: directory, fileName: name, fileData: data, uploadOwnerId: owner });
        records.push({
          id: newId(),
          type,
          path,
          name,
          source: 'upload',
          ...(type === 'image' ? { previewUrl: `data:${item.mime || 'image/png'};base64,${data}` } : {}),
          directoryPath: directory,
          uploadOwnerId: owner,
        });
        taken.add(name);
      } catch (error) {
        failures += 1;
        console.error(logs.kLogSavePasteFailed, error);
        notices.error(t.kPasteSaveFailed);
      }
    }
    appendRecords(records, method);
    if (failures > 0) track('attachment_add_failed', { error_type: 'paste_save_failed_or_too_large', failed_count: failures });
    return records.length;
  }

  // The system clipboard is read a moment after a paste shortcut on the welcome page, for pictures
  // the web view does not hand to the paste event.
  let fallbackTimer: ReturnType<typeof setTimeout> | undefined;
  let lastFilePasteAt = -Infinity;
  let lastFallbackAt = -Infinity;
  const cancelFallback = () => {
    clearTimeout(fallbackTimer);
    fallbackTimer = undefined;
  };
  function scheduleClipboardFallback() {
    if (deps.selectedSessionId() !== null) return;
    const stamp = now();
    cancelFallback();
    fallbackTimer = setTimeout(() => {
      fallbackTimer = undefined;
      if (deps.selectedSessionId() !== null || lastFilePasteAt >= stamp || lastFallbackAt >= stamp) return;
      lastFallbackAt = now();
      void pasteImageFromClipboard();
    }, kClipboardFallbackDelayMs);
  }

  async function pasteImageFromClipboard(): Promise<number> {
    let png: ArrayBuffer | null;
    try {
      png = await bridge.invoke('plugin:clipboard|read_image');
    } catch (error) {
      console.warn(logs.kLogClipboardImageFailed, error);
      return 0;
    }
    if (!png || png.byteLength === 0) return 0;
    const bytes = new Uint8Array(png);
    return savePastedItems([{ mime: 'image/png', name: '', size: bytes.length, bytes: async () => bytes }], 'clipboard_fallback');
  }

  async function handlePaste(event: ClipboardEvent): Promise<number> {
    const data = event.clipboardData;
    const items: PastedItem[] = [];
    for (const item of Array.from(data?.items ?? [])) {
      if (item.kind !== 'file') continue;
      const file = item.getAsFile();
      if (!file) continue;
      items.push({ mime: item.type || file.type, name: file.name, size: file.size, bytes: async () => new Uint8Array(await file.arrayBuffer()) });
    }
    if (items.length === 0) {
      const types = data ? Array.from(data.types ?? []) : [];
      if (data === null || types.length === 0 || types.some((type) => type.startsWith('image/') || type === 'Files')) scheduleClipboardFallback();
      else if (types.includes('text/plain')) cancelFallback();
      return 0;
    }
    event.preventDefault();
    lastFilePasteAt = now();
    cancelFallback();
    return savePastedItems(items, 'paste');
  }

  /** Ctrl+V (or Cmd+V) on the welcome page starts the clipboard fallback. */
  function handlePasteShortcut(event: KeyboardEvent) {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'v') scheduleClipboardFallback();
  }

  function removeAttachment(id: string) {
    const record = deps.attachments().find((a) => a.id === id);
    if (!record) return;
    batch(() => {
      deps.setAttachments((list) => list.filter((a) => a.id !== id));
      deps.setPromptNodes((nodes) => removeAttachmentReferences(nodes, new Set([id])));
    });
    track('attachment_removed', { file_type: extensionOf(record.name), attachment_count: deps.attachments().length });
    if (record.source === 'upload' && record.directoryPath) {
      bridge
        .invoke('upload_delete_file', { directoryPath: record.directoryPath, filePath: record.path, uploadOwnerId: record.uploadOwnerId ?? null })
        .catch((error) => console.warn(logs.kLogDeleteUploadFailed, error));
    }
  }

  onCleanup(cancelFallback);

  return {
    stagingOwnerId,
    addLocalFileAttachments,
    handlePickFiles,
    handlePaste,
    handlePasteShortcut,
    pasteImageFromClipboard,
    removeAttachment,
  };
}

export type AttachmentController = ReturnType<typeof createAttachmentController>;

// ---- Dropping files ------------------------------------------------------------------------------

export const kDragEnterEvent = 'window://drag-enter';
export const kDragOverEvent = 'window://drag-over';
export const kDragDropEvent = 'window://drag-drop';
export const kDragLeaveEvent = 'window://drag-leave';

interface DragPayload {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

const readPaths = (payload: DragPayload | undefined) =>
  Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string' && p !== '') : [];
const readPosition = (payload: DragPayload | undefined) => {
  const x = Number(payload?.position?.x);
  const y = Number(payload?.position?.y);
  return Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
};

export interface DropControllerDeps {
  bridge: Pick<Bridge, 'listen' | 'insideShell'>;
  add: (paths: string[], method: string) => Promise<number>;
  blocked: Accessor<boolean>;
  notices: Notices;
  track?: TrackEvent;
  /** The window's size in page pixels. */
  windowSize?: () => { width: number; height: number };
}

export function createDropController(deps: DropControllerDeps) {
  const track = deps.track ?? (() => {});
  const windowSize = deps.windowSize ?? (() => ({ width: window.innerWidth, height: window.innerHeight }));
  const [dragging, setDragging] = createSignal(false);
  const [overZone, setOverZone] = createSignal(false);
  let zoneElement: HTMLElement | null = null;

  const zone = (): Rect => {
    const box = zoneElement?.getBoundingClientRect();
    if (box && box.width > 0 && box.height > 0) return { left: box.left, top: box.top, width: box.width, height: box.height };
    const size = windowSize();
    return defaultDropZone(size.width, size.height);
  };
  const inZone = (payload: DragPayload | undefined) => {
    const position = readPosition(payload);
    if (!position) return false;
    const point = toPagePosition(position, 1, false);
    return insideRect(zone(), point.x, point.y);
  };
  const clear = () =>
    batch(() => {
      setDragging(false);
      setOverZone(false);
    });

  function onEnter(payload: DragPayload) {
    if (deps.blocked()) return clear();
    batch(() => {
      setDragging(readPaths(payload).length > 0);
      setOverZone(inZone(payload));
    });
  }
  function onOver(payload: DragPayload) {
    if (deps.blocked()) return clear();
    setOverZone(inZone(payload));
  }
  async function onDrop(payload: DragPayload) {
    const wasOver = overZone();
    clear();
    if (deps.blocked()) return;
    const paths = readPaths(payload);
    if (paths.length === 0) return;
    const inside = inZone(payload) || wasOver;
    track('attachment_drop_triggered', { over_drop_zone: inside, drop_area: inside ? 'highlighted_area' : 'non_highlighted_area', file_count: paths.length });
    if (!inside) {
      deps.notices.warning(t.kDropOutsideZone);
      return;
    }
    const added = await deps.add(paths, 'drag_drop');
    if (added > 0) deps.notices.success(t.filesAdded(added));
  }

  const unlisteners: (() => void)[] = [];
  if (deps.bridge.insideShell()) {
    try {
      unlisteners.push(
        deps.bridge.listen<DragPayload>(kDragEnterEvent, onEnter),
        deps.bridge.listen<DragPayload>(kDragOverEvent, onOver),
        deps.bridge.listen<DragPayload>(kDragDropEvent, (p) => void onDrop(p)),
        deps.bridge.listen(kDragLeaveEvent, clear),
      );
    } catch (error) {
      console.warn(logs.kLogDropListenerFailed, error);
    }
  }
  onCleanup(() => {
    for (const unlisten of unlisteners.splice(0)) unlisten();
  });

  return {
    dragging,
    overZone,
    setZoneElement: (element: HTMLElement | null) => {
      zoneElement = element;
    },
  };
}
