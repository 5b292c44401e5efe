// What the settings page and the user menu use of the rest of the interface. The root builds it
// from its stores; tests hand in fakes.
import type { UserInfo } from '../auth/authApi';
import type { CachedUser } from '../auth/userCache';
import type { ComponentProps } from 'solid-js';
import type { PaidFeatureStore } from '../billing/paidFeature';
import type { Bridge } from '../bridge';
import type { ServiceClient } from '../client/serviceClient';
import type { Toasts } from '../ui/toasts';
import type { VersionRow } from '../updates/VersionRow';
import type { QuickWake } from './quickWake';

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
  /** The application updater (its version row is the general section's first row). */
  updates: ComponentProps<typeof VersionRow>['updater'];
  /** Whether the window has the focus (the permissions are read again when it comes back). */
  windowFocused: () => boolean;
  /** The product web site, the documentation site and the static image host. */
  sites: { product: string; docs: string; images: string };
}
