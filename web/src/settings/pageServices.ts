// The settings services of the running page, assembled from the root's model.
import { trackEvent } from '../analytics/analytics';
import type { AppModel } from '../app/appModel';
import { loadRemoteImage } from '../client/remoteImage';
import { serviceSettings } from '../client/serviceSettings';
import type { AccountEntry } from './accountContext';
import { hostPlatform } from './platform';

/** The product web site and the documentation site (the legal pages and the change log). */
export const kProductSite = 'https://www.dravnel.cn';
export const kDocsSite = 'https://docs.dravnel.cn';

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
      updates: model.updater,
      windowFocused: model.windowFocused,
      sites: { product: kProductSite, docs: kDocsSite, images: serviceSettings.staticImageHost },
    },
    openSettings: (section) => model.navigation.openSettings(section),
    openPricing: (source) => model.navigation.openPricing(source),
  };
}
