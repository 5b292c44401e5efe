// The two window layouts: the small fixed sign-in window and the resizable main window.
import type { Bridge } from '../bridge';
import type { ChromeMode } from '../bridge/commands';
import { kLogChromeModeRepeatFailed } from '../logTexts';

export interface WindowLayout {
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  resizable: boolean;
  chromeMode: ChromeMode;
}

export const kLoginLayout: WindowLayout = { width: 640, height: 680, minWidth: 640, minHeight: 680, resizable: false, chromeMode: 'login' };
export const kMainLayout: WindowLayout = { width: 1200, height: 720, minWidth: 760, minHeight: 540, resizable: true, chromeMode: 'main' };

export const kChromeModeRepeatMs = 50;
/** The label of the application's one window. */
export const kMainWindow = 'main';
const label = kMainWindow;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Sets the title-bar mode twice, 50 ms apart: the first change may land before the window settles.
 * The repeat only reinforces the first, so its failure is logged and not passed on.
 */
export async function setChromeMode(bridge: Bridge, mode: ChromeMode): Promise<void> {
  await bridge.invoke('set_window_chrome_mode', { mode });
  await sleep(kChromeModeRepeatMs);
  try {
    await bridge.invoke('set_window_chrome_mode', { mode });
  } catch (failure) {
    console.warn(kLogChromeModeRepeatFailed, failure);
  }
}

async function leaveFullscreenAndMaximize(bridge: Bridge) {
  if (await bridge.invoke('plugin:window|is_fullscreen', { label })) {
    await bridge.invoke('plugin:window|set_fullscreen', { label, value: false });
  }
  if (await bridge.invoke('plugin:window|is_maximized', { label })) await bridge.invoke('plugin:window|unmaximize', { label });
}

async function present(bridge: Bridge) {
  await bridge.invoke('plugin:window|center', { label });
  await bridge.invoke('plugin:window|show', { label });
  await bridge.invoke('plugin:window|unminimize', { label });
  await bridge.invoke('plugin:window|set_focus', { label });
}

export async function applyLoginLayout(bridge: Bridge): Promise<void> {
  if (!bridge.insideShell()) return;
  const l = kLoginLayout;
  await leaveFullscreenAndMaximize(bridge);
  await bridge.invoke('plugin:window|set_min_size', { label, width: l.minWidth, height: l.minHeight });
  await bridge.invoke('plugin:window|set_size', { label, width: l.width, height: l.height });
  await bridge.invoke('plugin:window|set_resizable', { label, value: l.resizable });
  await present(bridge);
  await setChromeMode(bridge, l.chromeMode);
}

export async function applyMainLayout(bridge: Bridge): Promise<void> {
  if (!bridge.insideShell()) return;
  const l = kMainLayout;
  await bridge.invoke('plugin:window|set_resizable', { label, value: l.resizable });
  await leaveFullscreenAndMaximize(bridge);
  await bridge.invoke('plugin:window|set_size', { label, width: l.width, height: l.height });
  await bridge.invoke('plugin:window|set_min_size', { label, width: l.minWidth, height: l.minHeight });
  await present(bridge);
  await setChromeMode(bridge, l.chromeMode);
}
