// The root's model: the root state, the stores in their creation order and the start-up, each
// handed what it needs of the others. It holds no markup, so the start-up runs in tests without
// rendering. The rules live in the stores; this file only assembles them.
import { batch } from 'solid-js';
import { connectAnalytics, executionAnalytics, trackEvent } from '../analytics/analytics';
import { createAuthApi } from '../auth/authApi';
import { createAuthStore } from '../auth/authStore';
import { indexedDbUserCache, type UserCache } from '../auth/userCache';
import { createPaidFeatureGateway } from '../billing/gateway';
import { createPaidFeatureStore } from '../billing/paidFeature';
import type { Bridge } from '../bridge';
import { clearClientCaches, currentExpertHook, pageCaches, type ClientCaches } from '../client/caches';
import { createClient } from '../client/client';
import { pageTransport, type HttpTransport } from '../client/httpTransport';
import { createServiceClient } from '../client/serviceClient';
import { serviceSettings } from '../client/serviceSettings';
import { createExpertCatalogStore, storedIdLists } from '../experts/catalogStore';
import { createExpertStore, newestAssistantExpertId } from '../experts/expertStore';
import { createExpertPreparation } from '../experts/preparation';
import { createRightSidebarState } from '../preview/rightSidebar';
import { createPromptController } from '../prompt/promptController';
import { createAgentHost } from '../shell/agentHost';
import { followSignIn } from '../shell/signInSwitch';
import { createWindowState } from '../shell/windowState';
import { hostPlatform } from '../settings/platform';
import { createQuickWake, shellShortcuts } from '../settings/quickWake';
import type { Notifications } from '../stores/notifications';
import { createReactionStore } from '../stores/reactions';
import { createSessionContextValue } from '../stores/session/sessionContext';
import { createSessionStore } from '../stores/session/sessionStore';
import { createTitleStore } from '../stores/titles';
import { createTaskDeleter } from '../stores/workspace/deleteTask';
import { createDeletionRunner } from '../stores/workspace/deletionRunner';
import { createWorkspaceDeletions } from '../stores/workspace/deletions';
import type { KeyValueStorage } from '../stores/workspace/storage';
import { createTaskGroupPreferences } from '../stores/workspace/taskGroups';
import { createWorkspaceStore } from '../stores/workspace/workspaceStore';
import { kPreparationNotDone } from '../texts';
import { createToasts } from '../ui/toasts';
import { createAppUpdater } from '../updates/appUpdater';
import { createClientConfigFetcher } from '../updates/clientConfig';
import type { PageServices } from './contexts';
import { createNavigation } from './navigation';
import { createRootState } from './rootState';
import { createStartup } from './startup';

export type { Page } from './navigation';

export interface AppModelDeps {
  bridge: Bridge;
  notifications: Notifications;
  storage: KeyValueStorage;
  caches?: ClientCaches;
  now?: () => number;
  /** How service requests travel (the shell's HTTP extension by default). */
  transport?: HttpTransport;
  userCache?: UserCache;
}

export function createAppModel(deps: AppModelDeps) {
  const { bridge, notifications, storage } = deps;
  const now = deps.now ?? Date.now;
  const caches = deps.caches ?? pageCaches;

  connectAnalytics(bridge);
  const root = createRootState();
  const { client, selectedSessionId, setSelectedSessionId } = root;
  const windowState = createWindowState(bridge);
  const toasts = createToasts();
  const transport = deps.transport ?? pageTransport(bridge);
  const service = createServiceClient({ transport, baseUrl: serviceSettings.apiBaseUrl });
  const authApi = createAuthApi(service);
  const auth = createAuthStore({ bridge, api: authApi, cache: deps.userCache ?? indexedDbUserCache(), now });
  service.setTokenRefresher(auth.refreshSession);
  service.setLogoutHandler(auth.logout);
  const paidFeature = createPaidFeatureStore({
    gateway: createPaidFeatureGateway({
      service,
      getAccessToken: auth.getAccessToken,
      now,
      serviceBaseUrl: service.baseUrl,
    }),
    refreshUserInfo: auth.refreshUserInfo,
    getCreditUpgradeConfirmed: auth.creditUpgradeConfirmed,
    markCreditUpgradeConfirmed: auth.markCreditUpgradeConfirmed,
    now,
  });

  // The stores, in their creation order.
  const reactions = createReactionStore({ bridge, toast: toasts.error, now, client });
  const workspace = createWorkspaceStore({ storage, now });
  const taskGroups = createTaskGroupPreferences({ storage, now });
  const deletions = createWorkspaceDeletions({ storage, now });
  const rightSidebar = createRightSidebarState({ bridge, storage, toast: toasts.error, track: trackEvent, now });
  const session = createSessionStore({
    client,
    selectedSessionId,
    setSelectedSessionId,
    setError: root.setError,
    onSessionDeleted: (id) => {
      void reactions.removeSession(id);
      rightSidebar.dropSessionState(id);
    },
    notify: notifications.sendNotification,
    now,
    track: trackEvent,
    execution: executionAnalytics,
  });
  const titles = createTitleStore({ bridge, sessions: session.sessions, setSessions: session.setSessions, now, client });
  const updater = createAppUpdater({
    bridge,
    storage,
    setError: root.setError,
    fetchClientConfig: createClientConfigFetcher(service),
    track: trackEvent,
    now,
  });
  const preparation = createExpertPreparation({
    bridge,
    getAccessToken: auth.getAccessToken,
    fetchCatalog: (token, signal) => service.apiGet('/experts', token, { signal }),
    onError: toasts.error,
  });
  const expertCatalog = createExpertCatalogStore({
    fetchCatalog: async () => {
      const prepared = preparation.catalog();
      if (!prepared) throw new Error(kPreparationNotDone);
      return prepared;
    },
    isConfirmed: () => auth.expertFeatureConfirmed() === true,
    confirm: async () => {
      const answer = await service.apiPostEmpty<{ confirmed?: unknown } | undefined>('/users/expert-feature-confirmation', auth.getAccessToken());
      return answer?.confirmed === true;
    },
    markConfirmed: auth.markExpertFeatureConfirmed,
    ...storedIdLists(storage),
  });
  const experts = createExpertStore({
    bridge,
    catalog: expertCatalog,
    account: () => (auth.isAuthenticated() ? auth.userInfo()?.mobile_phone || null : null),
    client,
    caches,
    now,
    setError: root.setError,
    toast: toasts.error,
    track: trackEvent,
    inheritedExpertId: (id) => (id === selectedSessionId() ? newestAssistantExpertId(session.messages()) : undefined),
    notify: notifications.sendNotification,
  });
  const prompt = createPromptController({
    bridge,
    client,
    session,
    titles,
    workspace,
    experts,
    gate: updater,
    selectedSessionId,
    setSelectedSessionId,
    setError: root.setError,
    toast: toasts.show,
    storage,
    now,
    execution: executionAnalytics,
  });
  const host = createAgentHost({
    bridge,
    preparation,
    clearClientCaches: () => clearClientCaches(caches),
    createClient: () => createClient({ bridge, caches, now, expertHook: currentExpertHook }),
    setClient: root.setClient,
    setError: root.setError,
    setOperationBusy: root.setOperationBusy,
    loadSessions: session.loadSessions,
    resetView: () =>
      batch(() => {
        session.clearView();
        workspace.startNewTask();
        rightSidebar.resetAutoPreviews();
      }),
  });

  const sessionContext = createSessionContextValue({
    store: session,
    titles,
    reactions,
    hiddenSessionIds: deletions.hiddenSessionIds,
    pendingOffers: experts.pendingOffers,
    selectedSessionId,
    setSelectedSessionId,
    startNewTask: workspace.startNewTask,
  });
  const navigation = createNavigation({
    hiddenSessionIds: deletions.hiddenSessionIds,
    selectSession: session.selectSession,
    refreshPendingPermissions: session.refreshPendingPermissions,
    canOpenTask: () => auth.isAuthenticated() && client() !== null && !root.operationBusy(),
  });
  const deleter = createTaskDeleter({
    client,
    selectedSessionId,
    createSessionAndOpen: sessionContext.createSessionAndOpen,
    cancelExpertTask: experts.cancel,
    dropPreviewState: rightSidebar.dropSessionState,
    removeTitle: (id) => {
      prompt.forgetDraft(id);
      return titles.removeSession(id);
    },
    removeReactions: reactions.removeSession,
    toast: toasts.error,
    listedSessionIds: session.listedSessionIds,
  });
  const runner = createDeletionRunner({
    deletions,
    preferences: taskGroups,
    deleteTask: deleter.deleteTask,
    hasClient: () => client() !== null,
    sessionsLoaded: session.sessionsLoaded,
    listedSessionIds: session.listedSessionIds,
    selectedSessionId,
    startNewTask: sessionContext.createSessionAndOpen,
    toast: toasts.error,
    now,
  });

  const services: PageServices = {
    bridge,
    toasts,
    deletingSessionIds: deleter.deletingSessionIds,
    deleteTask: (id) => deleter.deleteTask(id),
    async deleteWorkspace(input) {
      await runner.onDeleteWorkspace(input);
      const hidden = deletions.hiddenSessionIds();
      return input.sessionIds.length > 0 && input.sessionIds.every((id) => hidden.has(id));
    },
    sendBlocked: updater.hasBlock,
  };

  // Stores that follow others from now on.
  paidFeature.followAccount(() => (auth.isAuthenticated() ? auth.userInfo()?.mobile_phone ?? '' : null));
  experts.followSelection(selectedSessionId);
  session.setOnSessionIdle(prompt.onSessionIdle);
  workspace.followSelectedTask(session.selectedSession);
  runner.followChanges();
  taskGroups.followTasks(sessionContext.sessions);
  followSignIn({ bridge, auth, host, page: navigation.page, showSession: navigation.showSession });

  const quickWake = createQuickWake({ bridge, shortcuts: shellShortcuts(bridge), platform: hostPlatform() });
  const mountStartup = createStartup({
    bridge,
    auth,
    quickWake,
    windowState,
    notifications,
    openFromNotification: navigation.openFromNotification,
    stopBackgroundWork: runner.dispose,
  });

  return {
    bridge,
    // root state
    sessionsExpanded: root.sessionsExpanded,
    setSessionsExpanded: root.setSessionsExpanded,
    fullscreen: windowState.fullscreen,
    compactTitlebar: windowState.compactTitlebar,
    windowFocused: notifications.windowFocused,
    client,
    operationBusy: root.operationBusy,
    error: root.error,
    setError: root.setError,
    selectedSessionId,
    page: navigation.page,
    settingsSection: navigation.settingsSection,
    pricingSource: navigation.pricingSource,
    scrollToPermissionTrigger: navigation.scrollToPermissionTrigger,
    pendingNotificationSessionId: navigation.pendingNotificationSessionId,
    // stores
    toasts,
    services,
    auth,
    /** The maker's service: the client every screen calls through, and its sign-in endpoints. */
    service,
    authApi,
    transport,
    reactions,
    workspace,
    taskGroups,
    deletions,
    session,
    titles,
    updater,
    preparation,
    expertCatalog,
    experts,
    prompt,
    host,
    sessionContext,
    rightSidebar,
    paidFeature,
    quickWake,
    mainView: {
      onDeleteSession: (id: string) => deleter.deleteTask(id),
      onDeleteWorkspace: runner.onDeleteWorkspace,
      deletingSessionIds: deleter.deletingSessionIds,
    },
    navigation,
    /** The start-up steps that run when the root mounts, and the updater's automatic work; answers the clean-up. */
    mount: () => {
      const stopStartup = mountStartup();
      const stopUpdater = updater.start();
      return () => {
        stopUpdater();
        stopStartup();
      };
    },
  };
}

export type AppModel = ReturnType<typeof createAppModel>;
