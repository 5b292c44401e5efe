// Deleting one task, shared by the sidebar and the workspace deletion jobs.
import { createEffect, createSignal, type Accessor } from 'solid-js';
import type { Client } from '../../client/client';
import { unwrapResult } from '../../client/result';
import { logDeleteAttemptFailed } from '../../logTexts';
import { kClientUnavailable, kDeleteFailedPrefix, kDeleteFailedRetryLater } from '../../texts';

export const kDeleteAttempts = 3;
export const kDeleteRetryDelayMs = 500;

export interface TaskDeleterDeps {
  client: Accessor<Client | null>;
  selectedSessionId: Accessor<string | null>;
  /** Starts a new task in place of the selected one. */
  createSessionAndOpen: () => void;
  /** Lets the expert runtime stop a task it runs. */
  cancelExpertTask: (sessionId: string) => Promise<unknown>;
  dropPreviewState: (sessionId: string) => void;
  removeTitle: (sessionId: string) => Promise<unknown> | void;
  removeReactions: (sessionId: string) => Promise<unknown> | void;
  toast: (text: string) => void;
  sleep?: (ms: number) => Promise<void>;
  /** The listed tasks; when given, tasks that leave the list stop counting as being deleted. */
  listedSessionIds?: Accessor<ReadonlySet<string>>;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createTaskDeleter(deps: TaskDeleterDeps) {
  const sleep = deps.sleep ?? defaultSleep;
  const [deletingSessionIds, setDeleting] = createSignal<ReadonlySet<string>>(new Set());
  const mark = (id: string, on: boolean) =>
    setDeleting((set) => {
      const next = new Set(set);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  async function deleteTask(id: string, options: { notifyFailure?: boolean } = {}): Promise<boolean> {
    if (deletingSessionIds().has(id)) return false;
    mark(id, true);
    if (deps.selectedSessionId() === id) deps.createSessionAndOpen();
    let lastFailure: unknown;
    for (let attempt = 1; attempt <= kDeleteAttempts; attempt += 1) {
      try {
        const client = deps.client();
        if (!client) throw new Error(kClientUnavailable);
        await deps.cancelExpertTask(id);
        unwrapResult(await client.session.delete({ sessionID: id }));
        deps.dropPreviewState(id);
        await Promise.allSettled([Promise.resolve().then(() => deps.removeTitle(id)), Promise.resolve().then(() => deps.removeReactions(id))]);
        return true;
      } catch (error) {
        lastFailure = error;
        console.warn(logDeleteAttemptFailed(attempt), error);
        if (attempt < kDeleteAttempts) await sleep(kDeleteRetryDelayMs);
      }
    }
    mark(id, false);
    if (options.notifyFailure !== false) {
      const message = lastFailure instanceof Error ? lastFailure.message.trim() : typeof lastFailure === 'string' ? lastFailure.trim() : '';
      deps.toast(message !== '' ? kDeleteFailedPrefix + message : kDeleteFailedRetryLater);
    }
    return false;
  }

  /** Tasks that left the list are no longer being deleted. */
  function forgetDeletedFromList(listedIds: ReadonlySet<string>) {
    const stale = [...deletingSessionIds()].filter((id) => !listedIds.has(id));
    if (stale.length > 0) setDeleting((set) => new Set([...set].filter((id) => listedIds.has(id))));
  }

  const listed = deps.listedSessionIds;
  if (listed) createEffect(() => forgetDeletedFromList(listed()));

  return { deletingSessionIds, deleteTask, forgetDeletedFromList };
}

export type TaskDeleter = ReturnType<typeof createTaskDeleter>;
