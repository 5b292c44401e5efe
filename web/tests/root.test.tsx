import { render } from 'solid-js/web';
import { describe, expect, it, vi } from 'vitest';
import { createAppModel } from '../src/app/appModel';
import { Root } from '../src/app/Root';
import { createBridge } from '../src/bridge';
import { createClientCaches } from '../src/client/caches';
import { createNotifications } from '../src/stores/notifications';
import { kStartingText } from '../src/texts';
import { memoryStorage } from './support/storage';

describe('the root component outside the desktop application', () => {
  it('shows the sign-in page without calling the back end', async () => {
    const bridge = createBridge({});
    const invoke = vi.spyOn(bridge, 'invoke');
    const notifications = createNotifications({ bridge, focus: { subscribe: () => () => {} } });
    const host = document.createElement('div');
    let model!: ReturnType<typeof createAppModel>;
    const dispose = render(() => {
      model = createAppModel({ bridge, notifications, storage: memoryStorage().storage, caches: createClientCaches() });
      return <Root model={model} />;
    }, host);
    await vi.waitFor(() => expect(host.querySelector('.page-sign-in')).not.toBeNull());
    expect(invoke).not.toHaveBeenCalled();
    dispose();
  });
});

describe('the root component inside the desktop application', () => {
  it('shows the start screen while the stored sign-in is being restored', async () => {
    const bridge = createBridge({ webkit: { messageHandlers: { dravnel: { postMessage: () => new Promise(() => {}) } } } });
    const notifications = createNotifications({ bridge, focus: { subscribe: () => () => {} } });
    const host = document.createElement('div');
    const dispose = render(() => <Root model={createAppModel({ bridge, notifications, storage: memoryStorage().storage, caches: createClientCaches() })} />, host);
    expect(host.textContent).toContain(kStartingText);
    dispose();
  });
});
