// The contexts the root provides around the session page.
import { createContext, useContext } from 'solid-js';
import type { PaidFeatureStore } from '../billing/paidFeature';
import type { ExpertStore } from '../experts/expertStore';
import type { PromptController } from '../prompt/promptController';
import type { SessionContextValue } from '../stores/session/sessionContext';
import type { TaskGroupPreferences } from '../stores/workspace/taskGroups';
import type { WorkspaceStore } from '../stores/workspace/workspaceStore';
import { kUseSessionOutsideProvider, kUseTaskGroupOutsideProvider } from '../texts';

export const PaidFeatureContext = createContext<PaidFeatureStore>();
export const ExpertStoreContext = createContext<ExpertStore>();
export const SessionContext = createContext<SessionContextValue>();
export const PromptContext = createContext<PromptController & WorkspaceStore>();
export const WorkspaceTaskGroupContext = createContext<TaskGroupPreferences>();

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
