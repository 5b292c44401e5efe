// The page switch between the session, settings and pricing pages, and opening a task from outside
// the task list: a waiting task of the main view, or a clicked notification once the user is
// signed in and connected.
import { batch, createEffect, createSignal, untrack, type Accessor } from 'solid-js';
import { kLogNotificationOpenFailed } from '../logTexts';

export type Page = 'session' | 'settings' | 'pricing';

export interface NavigationDeps {
  /** Tasks hidden by a workspace deletion are never opened. */
  hiddenSessionIds: Accessor<ReadonlySet<string>>;
  selectSession: (id: string) => Promise<void>;
  refreshPendingPermissions: () => Promise<void>;
  /** Whether a clicked task can be opened now: signed in, connected and not connecting. */
  canOpenTask: Accessor<boolean>;
}

export function createNavigation(deps: NavigationDeps) {
  const [page, setPage] = createSignal<Page>('session');
  const [returnPage, setReturnPage] = createSignal<'session' | 'settings'>('session');
  const [settingsSection, setSettingsSection] = createSignal('account');
  const [pricingSource, setPricingSource] = createSignal('unknown');
  /** Incremented to make the conversation view scroll to the waiting request. */
  const [scrollToPermissionTrigger, setScrollToPermissionTrigger] = createSignal(0);
  const [pendingNotificationSessionId, setPendingNotificationSessionId] = createSignal<string | null>(null);

  async function openNotifiedTask(id: string) {
    if (deps.hiddenSessionIds().has(id)) return;
    try {
      setPage('session');
      const selecting = deps.selectSession(id);
      await deps.refreshPendingPermissions();
      setScrollToPermissionTrigger((n) => n + 1);
      await selecting;
    } catch (failure) {
      console.warn(kLogNotificationOpenFailed, failure);
    }
  }

  // A clicked task waits until it can be opened; opening ends the wait.
  createEffect(() => {
    const id = pendingNotificationSessionId();
    if (!id || !deps.canOpenTask()) return;
    untrack(() => {
      setPendingNotificationSessionId(null);
      void openNotifiedTask(id);
    });
  });

  return {
    page,
    settingsSection,
    pricingSource,
    scrollToPermissionTrigger,
    pendingNotificationSessionId,
    showSession: () => setPage('session'),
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
      if (deps.hiddenSessionIds().has(id)) return;
      setPage('session');
      void deps.selectSession(id).catch(() => {});
      setScrollToPermissionTrigger((n) => n + 1);
    },
    /** A notification's task: opened as soon as it can be. */
    openFromNotification: (id: string) => setPendingNotificationSessionId(id),
  };
}

export type Navigation = ReturnType<typeof createNavigation>;
