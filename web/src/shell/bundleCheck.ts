// Once per page load inside the shell: confirm the running interface bundle, look for a newer one
// and, when there is one, apply it and reload.
import type { Bridge } from '../bridge';
import { logHotswapFailed } from '../logTexts';
import { isObject } from '../model/json';
import { redactedErrorText } from './redact';

export async function runBundleCheck(bridge: Bridge, reload: () => void): Promise<void> {
  if (!bridge.insideShell()) return;
  try {
    await bridge.invoke('plugin:hotswap|hotswap_notify_ready');
    const result = await bridge.invoke('plugin:hotswap|hotswap_check');
    if (!isObject(result) || result.available !== true) return;
    await bridge.invoke('plugin:hotswap|hotswap_apply');
    reload();
  } catch (error) {
    console.warn(logHotswapFailed(redactedErrorText(error)));
  }
}
