// What the settings page and the user menu use of the rest of the interface. The root builds it
// from its stores; tests hand in fakes.
import type { UserInfo } from '../auth/authApi';
import type { CachedUser } from '../auth/userCache';
import type { PaidFeatureStore } from '../billing/paidFeature';
import type { Bridge } from '../bridge';
import type { ServiceClient } from '../client/serviceClient';
import type { Toasts } from '../ui/toasts';
import type { QuickWake } from './quickWake';

export type CheckOutcome = { state: 'skipped' | 'downloading' | 'ready' | 'latest' | 'available' } | { state: 'error'; message: string };

/** The application updater and the version gate as the general section uses them. */
export interface UpdateControls {
  appVersion: () => string | null | undefined;
  /** A downloaded update waits to be installed. */
  updateReady: () => boolean;
  /** The forced update of the version gate is running. */
  forcedUpdateRunning: () => boolean;
  checkForUpdates: (options: { respectThrottle: boolean; quiet: boolean; autoDownload: boolean }) => Promise<CheckOutcome>;
  installUpdateAndRestart: () => Promise<void>;
}

export interface AccountStore {
  userInfo: () => UserInfo | CachedUser | null;
  getAccessToken: () => string | null;
  refreshUserInfo: () => Promise<void>;
  logout: () => Promise<void>;
}

export interface SettingsServices {
  bridge: Bridge;
  auth: AccountStore;
  service: Pick<ServiceClient, 'apiPatchJson' | 'uploadAvatarImage'>;
  toasts: Pick<Toasts, 'show' | 'success' | 'error'>;
  quickWake: QuickWake;
  platform: string;
  /** A picture on the maker's hosts as a checked blob URL, or null. */
  loadImage: (url: string) => Promise<string | null>;
  track: (key: string, properties?: Record<string, unknown>) => void;
  /** The credits and orders (the points and billing sections are the billing module's). */
  paid: PaidFeatureStore;
  updates: UpdateControls;
  /** Whether the window has the focus (the permissions are read again when it comes back). */
  windowFocused: () => boolean;
  /** The product web site, the documentation site and the static image host. */
  sites: { product: string; docs: string; images: string };
}
