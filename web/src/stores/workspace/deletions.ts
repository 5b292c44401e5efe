// Workspace deletions: a durable job list. A committed job hides its tasks at once; the tasks are
// deleted in the background and the job survives restarts until every task is gone.
import { createMemo, createSignal } from 'solid-js';
import { isObject } from '../../model/json';
import { kWorkspaceDeletionsKey } from '../../shell/localKeys';
import { kCommittedDeletionNotCancellable, kDeletionCleanupPending, kDeletionNeedsPathAndSessions } from '../../texts';
import { normalizePath } from './paths';
import { finiteOrUndefined, readJson, writeJson, type KeyValueStorage } from './storage';

export interface WorkspaceDeletionJob {
  id: string;
  workspacePath: string;
  sessionIds: string[];
  remainingSessionIds: string[];
  preferencesCleared: boolean;
  createdAt: number;
  retryCount: number;
  nextRetryAt: number | null;
}

const uniqueTexts = (value: unknown) =>
  Array.isArray(value) ? [...new Set(value.filter((v): v is string => typeof v === 'string' && v !== ''))] : [];

export function readDeletionJobs(value: unknown): WorkspaceDeletionJob[] {
  if (!Array.isArray(value)) return [];
  const jobs: WorkspaceDeletionJob[] = [];
  for (const raw of value) {
    if (!isObject(raw)) continue;
    const id = typeof raw.id === 'string' ? raw.id : '';
    const workspacePath = typeof raw.workspacePath === 'string' ? normalizePath(raw.workspacePath) : '';
    const sessionIds = uniqueTexts(raw.sessionIds);
    const createdAt = finiteOrUndefined(raw.createdAt);
    if (id === '' || workspacePath === '' || sessionIds.length === 0 || createdAt === undefined) continue;
    const retry = raw.retryCount;
    jobs.push({
      id,
      workspacePath,
      sessionIds,
      remainingSessionIds: uniqueTexts(raw.remainingSessionIds).filter((s) => sessionIds.includes(s)),
      preferencesCleared: raw.preferencesCleared === true,
      createdAt,
      retryCount: typeof retry === 'number' && Number.isInteger(retry) && retry >= 0 ? retry : 0,
      nextRetryAt: finiteOrUndefined(raw.nextRetryAt) ?? null,
    });
  }
  return jobs;
}

export interface DeletionDeps {
  storage: KeyValueStorage;
  now?: () => number;
  randomUUID?: () => string;
  random?: () => number;
}

export function createWorkspaceDeletions(deps: DeletionDeps) {
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const randomUUID = deps.randomUUID ?? (typeof crypto !== 'undefined' && crypto.randomUUID ? () => crypto.randomUUID() : undefined);
  const [jobs, setJobs] = createSignal(readDeletionJobs(readJson(deps.storage, kWorkspaceDeletionsKey)));

  const hiddenSessionIds = createMemo(() => new Set(jobs().filter((job) => job.preferencesCleared).flatMap((job) => job.sessionIds)));

  /** Every change rewrites the whole list first; a refused write leaves the state as it was. */
  const commit = (next: WorkspaceDeletionJob[]) => {
    writeJson(deps.storage, kWorkspaceDeletionsKey, next);
    setJobs(next);
  };
  const change = (jobId: string, edit: (job: WorkspaceDeletionJob) => WorkspaceDeletionJob) =>
    commit(jobs().map((job) => (job.id === jobId ? edit(job) : job)));
  const find = (jobId: string) => jobs().find((job) => job.id === jobId);

  const newId = () => randomUUID?.() ?? `workspace-deletion-${now()}-${random().toString(36).slice(2)}`;

  return {
    jobs,
    hiddenSessionIds,
    beginDeletion(input: { workspacePath: string; sessionIds: string[] }): WorkspaceDeletionJob {
      const workspacePath = normalizePath(input.workspacePath);
      const sessionIds = uniqueTexts(input.sessionIds);
      if (workspacePath === '' || sessionIds.length === 0) throw new Error(kDeletionNeedsPathAndSessions);
      const job: WorkspaceDeletionJob = {
        id: newId(),
        workspacePath,
        sessionIds,
        remainingSessionIds: [...sessionIds],
        preferencesCleared: false,
        createdAt: now(),
        retryCount: 0,
        nextRetryAt: null,
      };
      commit([...jobs(), job]);
      return job;
    },
    markSessionDeleted(jobId: string, sessionId: string) {
      change(jobId, (job) => ({ ...job, remainingSessionIds: job.remainingSessionIds.filter((id) => id !== sessionId) }));
    },
    markPreferencesCleared(jobId: string) {
      change(jobId, (job) => ({ ...job, preferencesCleared: true }));
    },
    cancelDeletion(jobId: string) {
      if (find(jobId)?.preferencesCleared) throw new Error(kCommittedDeletionNotCancellable);
      commit(jobs().filter((job) => job.id !== jobId));
    },
    clearRetry(jobId: string) {
      change(jobId, (job) => ({ ...job, nextRetryAt: null }));
    },
    scheduleRetry(jobId: string, at: number) {
      change(jobId, (job) => ({ ...job, retryCount: job.retryCount + 1, nextRetryAt: at }));
    },
    completeDeletion(jobId: string) {
      const job = find(jobId);
      if (!job || !job.preferencesCleared || job.remainingSessionIds.length > 0) throw new Error(kDeletionCleanupPending);
      commit(jobs().filter((j) => j.id !== jobId));
    },
  };
}

export type WorkspaceDeletions = ReturnType<typeof createWorkspaceDeletions>;
