// Runs workspace deletion jobs in the background: commit, delete the tasks one by one, retry with
// back-off (2 s, 4 s, 8 s, 16 s, 32 s, then every 60 s), complete.
import { createEffect, onCleanup, untrack, type Accessor } from 'solid-js';
import * as logs from '../../logTexts';
import { kDeleteFailedRetryLater } from '../../texts';
import type { WorkspaceDeletions, WorkspaceDeletionJob } from './deletions';
import { groupIdOf } from './paths';
import type { TaskGroupPreferences } from './taskGroups';

export const kRetryBaseMs = 2_000;
export const kRetryCapMs = 60_000;

export const retryDelayMs = (retryCount: number) => Math.min(kRetryCapMs, kRetryBaseMs * 2 ** retryCount);

export interface DeletionRunnerDeps {
  deletions: WorkspaceDeletions;
  preferences: Pick<TaskGroupPreferences, 'removeGroupPreferences'>;
  deleteTask: (id: string, options: { notifyFailure?: boolean }) => Promise<boolean>;
  hasClient: Accessor<boolean>;
  sessionsLoaded: Accessor<boolean>;
  listedSessionIds: Accessor<ReadonlySet<string>>;
  selectedSessionId: Accessor<string | null>;
  startNewTask: () => void;
  toast: (text: string) => void;
  now?: () => number;
}

export function createDeletionRunner(deps: DeletionRunnerDeps) {
  const now = deps.now ?? Date.now;
  const { deletions } = deps;
  const running = new Set<string>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let disposed = false;

  const ready = () => deps.hasClient() && deps.sessionsLoaded();
  const find = (id: string) => deletions.jobs().find((job) => job.id === id);
  const committed = (job: WorkspaceDeletionJob) => job.preferencesCleared;

  function startTimer(jobId: string, delay: number) {
    if (disposed || timers.has(jobId)) return;
    timers.set(
      jobId,
      setTimeout(() => {
        timers.delete(jobId);
        void run(jobId);
      }, Math.max(0, delay)),
    );
  }

  /** Commit: the group's preferences go, then the job is marked; either failure cancels the job. */
  function commitJob(job: WorkspaceDeletionJob): boolean {
    try {
      deps.preferences.removeGroupPreferences(groupIdOf(job.workspacePath));
      deletions.markPreferencesCleared(job.id);
    } catch (error) {
      console.error(logs.kLogClearPreferencesFailed, error);
      try {
        deletions.cancelDeletion(job.id);
      } catch (cancelError) {
        console.error(logs.kLogCancelPreparationFailed, cancelError);
      }
      deps.toast(kDeleteFailedRetryLater);
      return false;
    }
    const selected = deps.selectedSessionId();
    if (selected !== null && job.sessionIds.includes(selected)) deps.startNewTask();
    return true;
  }

  function complete(jobId: string) {
    try {
      deletions.completeDeletion(jobId);
    } catch (error) {
      console.error(logs.kLogCompleteDeletionFailed, error);
    }
  }

  function scheduleRetry(job: WorkspaceDeletionJob) {
    const delay = retryDelayMs(job.retryCount);
    try {
      deletions.scheduleRetry(job.id, now() + delay);
    } catch (error) {
      console.error(logs.kLogPersistRetryFailed, error);
      startTimer(job.id, delay);
    }
    if (job.retryCount === 0) deps.toast(kDeleteFailedRetryLater);
  }

  async function run(jobId: string) {
    if (disposed || running.has(jobId)) return;
    running.add(jobId);
    try {
      let job = find(jobId);
      if (!job) return;
      if (job.nextRetryAt !== null && job.nextRetryAt > now()) {
        startTimer(jobId, job.nextRetryAt - now());
        return;
      }
      deletions.clearRetry(jobId);
      if (!committed(job) && !commitJob(job)) return;
      if (!ready()) return;
      const listed = deps.listedSessionIds();
      for (const id of (find(jobId)?.remainingSessionIds ?? []).filter((id) => !listed.has(id))) deletions.markSessionDeleted(jobId, id);
      for (const id of find(jobId)?.remainingSessionIds ?? []) {
        if (await deps.deleteTask(id, { notifyFailure: false })) deletions.markSessionDeleted(jobId, id);
      }
      job = find(jobId);
      if (!job) return;
      if (job.remainingSessionIds.length === 0) complete(jobId);
      else scheduleRetry(job);
    } catch (error) {
      console.error(logs.kLogProcessDeletionFailed, error);
      const job = find(jobId);
      if (job) scheduleRetry(job);
    } finally {
      running.delete(jobId);
      const job = find(jobId);
      if (job && !disposed && (!committed(job) || ready())) reconcile();
    }
  }

  /** Looks at every job; called whenever the client, the list or the jobs change. */
  function reconcile() {
    if (disposed) return;
    for (const job of deletions.jobs()) {
      if (committed(job) && job.remainingSessionIds.length === 0) {
        if (deps.sessionsLoaded() && !job.sessionIds.some((id) => deps.listedSessionIds().has(id))) complete(job.id);
        continue;
      }
      if (running.has(job.id) || timers.has(job.id)) continue;
      if (committed(job) && !ready()) continue;
      const wait = job.nextRetryAt === null ? 0 : Math.max(0, job.nextRetryAt - now());
      if (wait === 0) void run(job.id);
      else startTimer(job.id, wait);
    }
  }

  async function onDeleteWorkspace(input: { workspacePath: string; sessionIds: string[] }) {
    let job: WorkspaceDeletionJob;
    try {
      job = deletions.beginDeletion(input);
    } catch (error) {
      console.error(logs.kLogPersistDeletionFailed, error);
      deps.toast(kDeleteFailedRetryLater);
      return;
    }
    if (!commitJob(job)) return;
    reconcile();
  }

  function dispose() {
    disposed = true;
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
  }

  return {
    onDeleteWorkspace,
    reconcile,
    dispose,
    /** From now on reconciles whenever the jobs, the client or the task list change; ends with its owner. */
    followChanges() {
      createEffect(() => {
        deletions.jobs();
        deps.hasClient();
        deps.sessionsLoaded();
        deps.listedSessionIds();
        untrack(reconcile);
      });
      onCleanup(dispose);
    },
  };
}
