// The login item and the "start at login" setting: the setting is the user's choice, the login
// item follows it.
import type { Bridge } from '../bridge';
import { kLogAutostartSyncFailed } from './texts';

const applyLoginItem = (bridge: Bridge, enabled: boolean) => bridge.invoke(enabled ? 'autostart_enable' : 'autostart_disable');

/** Reads the setting and brings the login item in line with it; answers the setting (null when
 * it could not be read). A failure is only logged. */
export async function syncAutoStart(bridge: Bridge): Promise<boolean | null> {
  let setting: boolean | null = null;
  try {
    setting = await bridge.invoke('get_auto_start');
    const registered = await bridge.invoke('autostart_is_enabled');
    if (registered !== setting) await applyLoginItem(bridge, setting);
  } catch (failure) {
    console.error(kLogAutostartSyncFailed, failure);
  }
  return setting;
}

/** Switches the login item, then stores the setting; a failure leaves it to the caller. */
export async function setAutoStart(bridge: Bridge, enabled: boolean): Promise<void> {
  await applyLoginItem(bridge, enabled);
  await bridge.invoke('set_auto_start', { enabled });
}
