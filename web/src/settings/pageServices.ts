// The settings services of the running page, assembled from the root's model.
import { trackEvent } from '../analytics/analytics';
import type { AppModel } from '../app/appModel';
import type { Bridge } from '../bridge';
import { loadRemoteImage } from '../client/remoteImage';
import { serviceSettings } from '../client/serviceSettings';
import type { AccountEntry } from './accountContext';
import { hostPlatform } from './platform';
import type { UpdateControls } from './services';

/** The product web site and the documentation site (the legal pages and the change log). */
export const kProductSite = 'https://www.dravnel.cn';
export const kDocsSite = 'https://docs.dravnel.cn';

/** The updater's controls when it offers them; until then the version comes from the shell and a
 * check reports that it could not be made. */
export function updateControlsOf(updater: unknown, bridge: Bridge): UpdateControls {
  type Status = { status?: string; state?: string; kind?: string } | string | null | undefined;
  const offered = updater as Partial<UpdateControls> & { isUpdating?: () => boolean; updateStatus?: () => Status };
  const statusName = (status: Status) => (typeof status === 'string' ? status : (status?.status ?? status?.state ?? status?.kind));
  if (typeof offered?.checkForUpdates === 'function' && typeof offered.installUpdateAndRestart === 'function') {
    return {
      appVersion: () => offered.appVersion?.() ?? null,
      updateReady: () => statusName(offered.updateStatus?.()) === 'ready',
      forcedUpdateRunning: () => offered.isUpdating?.() === true,
      checkForUpdates: offered.checkForUpdates.bind(offered),
      installUpdateAndRestart: offered.installUpdateAndRestart.bind(offered),
    };
  }
  let version: string | null = null;
  const versionRead = bridge.insideShell() ? bridge.invoke('plugin:app|version').then((v) => (version = v), () => null) : null;
  return {
    appVersion: () => version,
    updateReady: () => false,
    forcedUpdateRunning: () => false,
    checkForUpdates: async () => {
      await versionRead;
      return { state: 'error', message: 'no updater' };
    },
    installUpdateAndRestart: async () => {},
  };
}

export function accountEntryOf(model: AppModel): AccountEntry {
  return {
    services: {
      bridge: model.bridge,
      auth: model.auth,
      service: model.service,
      toasts: model.toasts,
      quickWake: model.quickWake,
      platform: hostPlatform(),
      loadImage: (url) => loadRemoteImage(model.transport, url),
      track: trackEvent,
      paid: model.paidFeature,
      updates: updateControlsOf(model.updater, model.bridge),
      windowFocused: model.windowFocused,
      sites: { product: kProductSite, docs: kDocsSite, images: serviceSettings.staticImageHost },
    },
    openSettings: (section) => model.navigation.openSettings(section),
    openPricing: (source) => model.navigation.openPricing(source),
  };
}
