// The root wrapper: runs the interface-bundle check once per page load, then the root.
import { onMount } from 'solid-js';
import { bridge } from '../bridge';
import { runBundleCheck } from '../shell/bundleCheck';
import { createNotifications, windowFocusSource } from '../stores/notifications';
import { createAppModel } from './appModel';
import { Root } from './Root';

// Started when the application module loads, before the root renders: permission check, focus
// tracking and click navigation must be live before the first task can be opened.
export const pageNotifications = createNotifications({ bridge, focus: windowFocusSource(bridge) });
void pageNotifications.start();

export function App() {
  onMount(() => void runBundleCheck(bridge, () => window.location.reload()));
  const model = createAppModel({ bridge, notifications: pageNotifications, storage: window.localStorage });
  return <Root model={model} />;
}
