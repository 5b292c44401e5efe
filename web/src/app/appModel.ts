// The root's model: the stores in their creation order, the start-up steps and the rules that tie
// them together. It holds no markup, so the start-up runs in tests without rendering.
import { batch, createEffect, createMemo, createSignal, on, onCleanup, untrack } from 'solid-js';
import { trackEvent, trackPageView } from '../analytics/analytics';
import { createAuthStore } from '../auth/authStore';
import { createPaidFeatureStore } from '../billing/paidFeature';
import type { Bridge } from '../bridge';
import { clearClientCaches, currentExpertHook, pageCaches, type ClientCaches } from '../client/caches';
import { createClient, type Client } from '../client/client';
import { createExpertStore } from '../experts/expertStore';
import { createExpertPreparation } from '../experts/preparation';
import * as logs from '../logTexts';
import { createRightSidebarState } from '../preview/rightSidebar';
import { createPromptController } from '../prompt/promptController';
import { registerQuickWakeShortcut } from '../settings/quickWake';
import { createAgentHost } from '../shell/agentHost';
import { applyLoginLayout, applyMainLayout, setChromeMode } from '../shell/windowLayout';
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
import { createToasts } from '../ui/toasts';
import { createAppUpdater } from '../updates/appUpdater';

export type Page = 'session' | 'settings' | 'pricing';

export interface AppModelDeps {
  bridge: Bridge;
  notifications: Notifications;
  storage: KeyValueStorage;
  caches?: ClientCaches;
  now?: () => number;
}

export function createAppModel(deps: AppModelDeps) {
  const { bridge, notifications, storage } = deps;
  const now = deps.now ?? Date.now;
  const caches = deps.caches ?? pageCaches;

  // Root state
  const [sessionsExpanded, setSessionsExpanded] = createSignal(true);
  const [fullscreen, setFullscreen] = createSignal(false);
  const [client, setClient] = createSignal<Client | null>(null);
  const [operationBusy, setOperationBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [selectedSessionId, setSelectedSessionId] = createSignal<string | null>(null);
  const [page, setPage] = createSignal<Page>('session');
  const [returnPage, setReturnPage] = createSignal<'session' | 'settings'>('session');
  const [settingsSection, setSettingsSection] = createSignal('account');
  const [pricingSource, setPricingSource] = createSignal('unknown');
  const [scrollToPermissionTrigger, setScrollToPermissionTrigger] = createSignal(0);
  const [pendingNotificationSessionId, setPendingNotificationSessionId] = createSignal<string | null>(null);
  const compactTitlebar = () => fullscreen() || !isMac();

  const toasts = createToasts();
  const auth = createAuthStore({ bridge });

  // The stores, in their creation order.
  const reactions = createReactionStore({ bridge, toast: toasts.error, now });
  const workspace = createWorkspaceStore({ storage, now });
  const taskGroups = createTaskGroupPreferences({ storage, now });
  const deletions = createWorkspaceDeletions({ storage, now });
  const rightSidebar = createRightSidebarState();
  const session = createSessionStore({
    client,
    selectedSessionId,
    setSelectedSessionId,
    setError,
    onSessionDeleted: (id) => {
      void reactions.removeSession(id);
      rightSidebar.dropSessionState(id);
    },
    notify: notifications.sendNotification,
    now,
    track: trackEvent,
  });
  const titles = createTitleStore({ bridge, sessions: session.sessions, setSessions: session.setSessions, now });
  const updater = createAppUpdater();
  const preparation = createExpertPreparation({ bridge, getAccessToken: auth.getAccessToken });
  const experts = createExpertStore();
  const prompt = createPromptController();

  const resetView = () =>
    batch(() => {
      setSelectedSessionId(null);
      workspace.startNewTask();
      session.setMessages([]);
      session.setTodos([]);
      session.setPendingPermissions([]);
      session.setSessionStatusById({});
      rightSidebar.resetAutoPreviews();
    });

  const host = createAgentHost({
    bridge,
    preparation,
    clearClientCaches: () => clearClientCaches(caches),
    createClient: () => createClient({ bridge, caches, now, expertHook: currentExpertHook }),
    setClient,
    setError,
    setOperationBusy,
    loadSessions: session.loadSessions,
    resetView,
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

  const deleter = createTaskDeleter({
    client,
    selectedSessionId,
    createSessionAndOpen: sessionContext.createSessionAndOpen,
    cancelExpertTask: experts.cancel,
    dropPreviewState: rightSidebar.dropSessionState,
    removeTitle: titles.removeSession,
    removeReactions: reactions.removeSession,
    toast: toasts.error,
  });
  const listedSessionIds = createMemo(() => new Set(session.sessions().map((s) => s.id)));
  const runner = createDeletionRunner({
    deletions,
    preferences: taskGroups,
    deleteTask: deleter.deleteTask,
    hasClient: () => client() !== null,
    sessionsLoaded: session.sessionsLoaded,
    listedSessionIds,
    selectedSessionId,
    startNewTask: sessionContext.createSessionAndOpen,
    toast: toasts.error,
    now,
  });

  // Rules between the stores ---------------------------------------------------------------------

  createEffect(
    on(client, (current) => {
      if (current) {
        void titles.hydrate();
        void reactions.hydrate();
      } else {
        titles.reset();
        reactions.reset();
      }
    }),
  );
  session.setOnSessionIdle(prompt.onSessionIdle);
  createEffect(() => {
    const task = session.selectedSession();
    if (task) untrack(() => workspace.bindSession(task.workspacePath));
  });
  createEffect(
    on(preparation.error, (text) => {
      if (text) toasts.error(text);
    }, { defer: true }),
  );
  createEffect(() => {
    deletions.jobs();
    client();
    session.sessionsLoaded();
    listedSessionIds();
    untrack(() => runner.reconcile());
  });
  createEffect(() => deleter.forgetDeletedFromList(listedSessionIds()));
  createEffect(() => {
    const tasks = sessionContext.sessions();
    untrack(() => taskGroups.ensureGroupCreatedAt(tasks.map((t) => ({ workspacePath: t.workspacePath, createdAt: t.createdAt }))));
  });

  // Signing in and out switches the window and the agent link.
  let wasSignedIn = false;
  createEffect(
    on([auth.initialized, auth.isAuthenticated], ([initialized, signedIn]) => {
      if (!initialized) return;
      if (signedIn) {
        void applyMainLayout(bridge).catch(() => {});
        if (!wasSignedIn) host.restart().catch((e) => console.error(logs.kLogPostLoginRestartFailed, e));
      } else {
        setPage('session');
        void applyLoginLayout(bridge).catch(() => {});
        if (wasSignedIn) host.stop().catch((e) => console.error(logs.kLogPostLogoutStopFailed, e));
      }
      wasSignedIn = signedIn;
    }),
  );
  createEffect(
    on(page, () => {
      if (untrack(auth.isAuthenticated) && bridge.insideShell()) void setChromeMode(bridge, 'main').catch(() => {});
    }, { defer: true }),
  );

  // A clicked notification opens its task once the user is signed in and connected. Connecting
  // ends by deselecting, so the task opens only after the host is done.
  createEffect(() => {
    const id = pendingNotificationSessionId();
    if (!id || !auth.isAuthenticated() || !client() || operationBusy()) return;
    untrack(() => {
      setPendingNotificationSessionId(null);
      void openNotifiedTask(id);
    });
  });

  async function openNotifiedTask(id: string) {
    if (deletions.hiddenSessionIds().has(id)) return;
    try {
      setPage('session');
      const selecting = session.selectSession(id);
      await session.refreshPendingPermissions();
      setScrollToPermissionTrigger((n) => n + 1);
      await selecting;
    } catch (failure) {
      console.warn(logs.kLogNotificationOpenFailed, failure);
    }
  }

  // Page switch ------------------------------------------------------------------------------

  const navigation = {
    openSettings(section?: string) {
      if (section) setSettingsSection(section);
      setPage('settings');
    },
    closeSettings: () => setPage('session'),
    openPricingFromSettings() {
      batch(() => {
        setPricingSource('profile_points');
        setSettingsSection('points');
        setReturnPage('settings');
        setPage('pricing');
      });
    },
    openPricing(source?: string) {
      batch(() => {
        setPricingSource(source || 'profile_points');
        setReturnPage('session');
        setPage('pricing');
      });
    },
    closePricing: () => setPage(returnPage()),
    viewPendingTask(id: string) {
      if (deletions.hiddenSessionIds().has(id)) return;
      setPage('session');
      void session.selectSession(id).catch(() => {});
      setScrollToPermissionTrigger((n) => n + 1);
    },
  };

  // Mount ------------------------------------------------------------------------------------

  /** The start-up steps that run when the root mounts; answers the clean-up. */
  function mount(): () => void {
    const cleanups: (() => void)[] = [];
    let unmounted = false;
    trackPageView('app_start');

    if (bridge.insideShell()) {
      registerQuickWakeShortcut(bridge).then(
        (unregister) => (unmounted ? unregister() : cleanups.push(unregister)),
        (failure) => console.error(logs.kLogStartupShortcutFailed, failure),
      );
    }
    const onWindowError = (event: ErrorEvent) =>
      console.error(logs.logWindowError(event.filename || '<unknown>', event.lineno, event.colno, event.message));
    const onRejection = (event: PromiseRejectionEvent) => console.error(logs.kLogUnhandledRejection, event.reason);
    window.addEventListener('error', onWindowError);
    window.addEventListener('unhandledrejection', onRejection);
    cleanups.push(() => {
      window.removeEventListener('error', onWindowError);
      window.removeEventListener('unhandledrejection', onRejection);
    });

    auth.initAuth().catch((failure) => console.error(logs.kLogStartupMountFailed, failure));

    if (bridge.insideShell()) {
      const syncFullscreen = () =>
        bridge
          .invoke('plugin:window|is_fullscreen', { label: 'main' })
          .then((value) => setFullscreen(value === true))
          .catch((failure) => console.warn(logs.kLogFullscreenSyncFailed, failure));
      void syncFullscreen();
      window.addEventListener('resize', syncFullscreen);
      cleanups.push(() => window.removeEventListener('resize', syncFullscreen));
    }

    notifications.setNotificationClickHandler((id) => setPendingNotificationSessionId(id));
    cleanups.push(() => notifications.setNotificationClickHandler(null));
    cleanups.push(() => runner.dispose());
    return () => {
      unmounted = true;
      for (const cleanup of cleanups.splice(0)) cleanup();
    };
  }

  onCleanup(() => runner.dispose());

  return {
    // root state
    sessionsExpanded,
    setSessionsExpanded,
    fullscreen,
    compactTitlebar,
    client,
    operationBusy,
    error,
    setError,
    selectedSessionId,
    page,
    settingsSection,
    pricingSource,
    scrollToPermissionTrigger,
    pendingNotificationSessionId,
    // stores
    toasts,
    auth,
    reactions,
    workspace,
    taskGroups,
    deletions,
    session,
    titles,
    updater,
    preparation,
    experts,
    prompt,
    host,
    sessionContext,
    paidFeature: createPaidFeatureStore(),
    mainView: {
      onDeleteSession: (id: string) => deleter.deleteTask(id),
      onDeleteWorkspace: runner.onDeleteWorkspace,
      deletingSessionIds: deleter.deletingSessionIds,
    },
    navigation,
    mount,
  };
}

export type AppModel = ReturnType<typeof createAppModel>;

function isMac(): boolean {
  return typeof navigator !== 'undefined' && /mac/i.test(navigator.platform || navigator.userAgent);
}
