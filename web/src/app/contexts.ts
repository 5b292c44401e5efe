// The contexts the root provides around the session page.
import { createContext, useContext } from 'solid-js';
import type { PaidFeatureStore } from '../billing/paidFeature';
import type { Bridge } from '../bridge';
import type { ExpertStore } from '../experts/expertStore';
import type { PromptController } from '../prompt/promptController';
import type { SessionContextValue } from '../stores/session/sessionContext';
import type { TaskGroupPreferences } from '../stores/workspace/taskGroups';
import type { WorkspaceStore } from '../stores/workspace/workspaceStore';
import type { Toasts } from '../ui/toasts';
import { kUsePageServicesOutsideProvider, kUsePromptOutsideProvider, kUseSessionOutsideProvider, kUseTaskGroupOutsideProvider } from '../texts';

export const PaidFeatureContext = createContext<PaidFeatureStore>();
export const ExpertStoreContext = createContext<ExpertStore>();
export const SessionContext = createContext<SessionContextValue>();
export const PromptContext = createContext<PromptController & WorkspaceStore>();
export const WorkspaceTaskGroupContext = createContext<TaskGroupPreferences>();

/** What the screens call beyond the stores: the bridge, the notices and the task deletion. */
export interface PageServices {
  bridge: Bridge;
  toasts: Toasts;
  /** Tasks being deleted right now. */
  deletingSessionIds: () => ReadonlySet<string>;
  /** Deletes a task (after the user confirmed). */
  deleteTask: (sessionId: string) => Promise<boolean>;
  /** Starts the durable deletion of a workspace's tasks; answers whether it was committed. */
  deleteWorkspace: (input: { workspacePath: string; sessionIds: string[] }) => Promise<boolean>;
  /** Sending is refused by the version gate. */
  sendBlocked: () => boolean;
}
export const PageServicesContext = createContext<PageServices>();

export function usePageServices(): PageServices {
  const value = useContext(PageServicesContext);
  if (!value) throw new Error(kUsePageServicesOutsideProvider);
  return value;
}

export function usePrompt(): PromptController & WorkspaceStore {
  const value = useContext(PromptContext);
  if (!value) throw new Error(kUsePromptOutsideProvider);
  return value;
}

export function useSession(): SessionContextValue {
  const value = useContext(SessionContext);
  if (!value) throw new Error(kUseSessionOutsideProvider);
  return value;
}

export function useWorkspaceTaskGroup(): TaskGroupPreferences {
  const value = useContext(WorkspaceTaskGroupContext);
  if (!value) throw new Error(kUseTaskGroupOutsideProvider);
  return value;
}
