// Drafts of the composer: the whole content per task in memory, the text alone in local storage so
// it survives a restart.
import { kSessionDraftsKey } from '../shell/localKeys';
import { isObject } from '../model/json';
import { readJson, writeJsonQuietly, type KeyValueStorage } from '../stores/workspace/storage';
import type { Attachment } from '../composer/attachment';
import type { PromptNode } from '../composer/nodes';

export interface Draft {
  nodes: PromptNode[];
  attachments: Attachment[];
}

export const kNewTaskDraftKey = 'new-task';
export const draftKeyOf = (sessionId: string | null) => (sessionId ? `session:${sessionId}` : kNewTaskDraftKey);

/** The stored texts by task id; an unreadable value counts as none. */
export function readStoredDrafts(storage: KeyValueStorage): Record<string, string> {
  const value = readJson(storage, kSessionDraftsKey);
  if (!isObject(value)) return {};
  const out: Record<string, string> = {};
  for (const [id, text] of Object.entries(value)) if (typeof text === 'string') out[id] = text;
  return out;
}

/** Stores the task's text; a blank text removes the entry. Write failures are ignored. */
export function storeDraftText(storage: KeyValueStorage, sessionId: string, text: string) {
  const drafts = readStoredDrafts(storage);
  if (text.trim() === '') {
    if (!(sessionId in drafts)) return;
    delete drafts[sessionId];
  } else {
    if (drafts[sessionId] === text) return;
    drafts[sessionId] = text;
  }
  writeJsonQuietly(storage, kSessionDraftsKey, drafts);
}

export function createDraftMemory() {
  const drafts = new Map<string, Draft>();
  return {
    get: (key: string) => drafts.get(key),
    /** Keeps a copy; an empty draft removes the key. */
    set(key: string, draft: Draft) {
      if (draft.nodes.length === 0 && draft.attachments.length === 0) drafts.delete(key);
      else drafts.set(key, { nodes: draft.nodes.slice(), attachments: draft.attachments.slice() });
    },
    delete: (key: string) => drafts.delete(key),
  };
}
