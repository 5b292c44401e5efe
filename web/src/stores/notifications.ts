// Desktop notifications while the window is not focused, and opening the task of a clicked one.
import { createSignal } from 'solid-js';
import type { Bridge } from '../bridge';
import { kLogNotificationInitFailed } from '../logTexts';
import { isObject } from '../model/json';
import { kWindowBlurEvent, kWindowFocusEvent } from '../shell/windowEvents';

export type NotificationClickHandler = (sessionId: string) => void;

export interface FocusSource {
  /** Calls back with the window's focus on every change; answers the unsubscribe function. */
  subscribe(callback: (focused: boolean) => void): () => void;
}

/**
 * The window's focus. Inside the shell it is the toplevel window's own state: the page's blur also
 * fires when focus merely moves into a frame of the page (captcha, payment), while the user is
 * still looking at the window. A plain browser has only the page's events.
 */
export function windowFocusSource(bridge: Bridge, target: Window = window): FocusSource {
  return {
    subscribe(callback) {
      if (bridge.insideShell()) {
        const unlisteners = [bridge.listen(kWindowFocusEvent, () => callback(true)), bridge.listen(kWindowBlurEvent, () => callback(false))];
        return () => unlisteners.forEach((unlisten) => unlisten());
      }
      const onFocus = () => callback(true);
      const onBlur = () => callback(false);
      target.addEventListener('focus', onFocus);
      target.addEventListener('blur', onBlur);
      return () => {
        target.removeEventListener('focus', onFocus);
        target.removeEventListener('blur', onBlur);
      };
    },
  };
}

export function createNotifications(deps: { bridge: Bridge; focus: FocusSource }) {
  const { bridge } = deps;
  const [notificationPermitted, setPermitted] = createSignal(false);
  const [windowFocused, setFocused] = createSignal(true);
  let handler: NotificationClickHandler | null = null;
  let pendingId: string | null = null;
  const cleanups: (() => void)[] = [];

  function deliver(id: unknown) {
    if (typeof id !== 'string' || id === '') return;
    if (handler) handler(id);
    else pendingId = id;
  }

  async function checkPermission(): Promise<boolean> {
    const answer = await bridge.invoke('check_permissions');
    return isObject(answer) && answer.notification === true;
  }

  async function start(): Promise<void> {
    cleanups.push(deps.focus.subscribe(setFocused));
    const permission = (async () => {
      try {
        let permitted = await checkPermission();
        if (!permitted) {
          await bridge.invoke('request_notification_permission');
          permitted = await checkPermission();
        }
        setPermitted(permitted);
      } catch {
        setPermitted(false);
      }
    })();
    const navigation = (async () => {
      try {
        cleanups.push(bridge.listen('notification-clicked', deliver));
        deliver(await bridge.invoke('notification_navigation_ready'));
      } catch (error) {
        console.warn(kLogNotificationInitFailed, error);
      }
    })();
    await Promise.all([permission, navigation]);
  }

  return {
    notificationPermitted,
    windowFocused,
    start,
    sendNotification(title: string, body: string, sessionId: string) {
      if (!notificationPermitted() || windowFocused()) return;
      void bridge.invoke('send_desktop_notification', { title, body, sessionId }).catch(() => {});
    },
    setNotificationClickHandler(next: NotificationClickHandler | null) {
      handler = next;
      if (handler && pendingId !== null) {
        const id = pendingId;
        pendingId = null;
        handler(id);
      }
    },
    stop() {
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}

export type Notifications = ReturnType<typeof createNotifications>;
