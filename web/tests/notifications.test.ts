import { describe, expect, it } from 'vitest';
import { createFakeBridge } from '../src/bridge/fake';
import { kWindowBlurEvent, kWindowFocusEvent } from '../src/shell/windowEvents';
import { createNotifications, windowFocusSource, type FocusSource } from '../src/stores/notifications';

function setup(permission: { first: boolean; afterRequest: boolean }, pendingLink: string | null = null) {
  const fake = createFakeBridge();
  let checks = 0;
  fake.on('check_permissions', () => ({ platform: 'linux', notification: checks++ === 0 ? permission.first : permission.afterRequest }));
  fake.answer('request_notification_permission', permission.afterRequest);
  fake.answer('notification_navigation_ready', pendingLink);
  fake.answer('send_desktop_notification', null);
  let setFocus: (focused: boolean) => void = () => {};
  const focus: FocusSource = {
    subscribe(callback) {
      setFocus = callback;
      return () => {};
    },
  };
  const notifications = createNotifications({ bridge: fake.bridge, focus });
  return { fake, notifications, setFocus: (f: boolean) => setFocus(f) };
}

describe('desktop notifications', () => {
  it('sends only while permitted and the window is not focused', async () => {
    const { fake, notifications, setFocus } = setup({ first: true, afterRequest: true });
    await notifications.start();
    notifications.sendNotification('Dravnel', 'focused', 's');
    setFocus(false);
    notifications.sendNotification('Dravnel', 'away', 's');
    expect(fake.callsOf('send_desktop_notification')).toEqual([{ title: 'Dravnel', body: 'away', sessionId: 's' }]);
    expect(fake.callsOf('request_notification_permission')).toEqual([]);
  });

  it('asks for permission once at start and sends nothing when it is refused', async () => {
    const { fake, notifications, setFocus } = setup({ first: false, afterRequest: false });
    await notifications.start();
    setFocus(false);
    notifications.sendNotification('Dravnel', 'x', 's');
    expect(fake.callsOf('request_notification_permission')).toHaveLength(1);
    expect(fake.callsOf('send_desktop_notification')).toEqual([]);
  });

  it('keeps the latest click until a handler exists, then delivers every click', async () => {
    const { fake, notifications } = setup({ first: true, afterRequest: true });
    await notifications.start();
    fake.emit('notification-clicked', 'a');
    fake.emit('notification-clicked', '');
    fake.emit('notification-clicked', 'b');
    const opened: string[] = [];
    notifications.setNotificationClickHandler((id) => opened.push(id));
    fake.emit('notification-clicked', 'c');
    notifications.setNotificationClickHandler(null);
    fake.emit('notification-clicked', 'd');
    notifications.setNotificationClickHandler((id) => opened.push(id));
    expect(opened).toEqual(['b', 'c', 'd']);
  });

  it('delivers the task of a deep link that arrived before the interface was ready, once', async () => {
    const { fake, notifications } = setup({ first: true, afterRequest: true }, 'linked');
    const opened: string[] = [];
    notifications.setNotificationClickHandler((id) => opened.push(id));
    await notifications.start();
    expect(opened).toEqual(['linked']);
    expect(fake.callsOf('notification_navigation_ready')).toHaveLength(1);
  });
});

describe('the window focus', () => {
  const cases = [
    { name: 'inside the shell follows the toplevel window, not the page moving focus into a frame', inside: true, steps: ['page-blur', 'shell-blur', 'page-focus', 'shell-focus'], seen: [false, true] },
    { name: 'in a plain browser follows the page', inside: false, steps: ['page-blur', 'shell-blur', 'page-focus'], seen: [false, true] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const fake = createFakeBridge();
      fake.setInsideShell(c.inside);
      const target = new EventTarget() as Window;
      const seen: boolean[] = [];
      const unsubscribe = windowFocusSource(fake.bridge, target).subscribe((focused) => seen.push(focused));
      for (const step of c.steps) {
        if (step === 'page-blur') target.dispatchEvent(new Event('blur'));
        else if (step === 'page-focus') target.dispatchEvent(new Event('focus'));
        else fake.emit(step === 'shell-blur' ? kWindowBlurEvent : kWindowFocusEvent, null);
      }
      unsubscribe();
      fake.emit(kWindowBlurEvent, null);
      target.dispatchEvent(new Event('blur'));
      expect(seen).toEqual(c.seen);
    });
  }
});
