// What the settings page and the user menu use of the rest of the interface. The root builds it
// from its stores; tests hand in fakes.
import type { UserInfo } from '../auth/authApi';
import type { CachedUser } from '../auth/userCache';
import type { Bridge } from '../bridge';
import type { ServiceClient } from '../client/serviceClient';
import type { Toasts } from '../ui/toasts';
import type { QuickWake } from './quickWake';

/** A page of records as the paid-feature store loads them. */
export interface RecordPage<T> {
  items: T[];
  page: number;
  pageSize: number;
  total: number;
}

export interface Money {
  currency: string;
  amountMinor: number;
}

export interface LedgerEntry {
  creditsDelta: number;
  occurredAt: string;
  displayLabel: string;
}

export interface BenefitPackage {
  balance: number;
  consumed: number;
  total: number;
  expiresAt: string;
}

export interface OrderRecord {
  orderNo: string;
  planName: string;
  grantedCredits: number;
  paidAmount: Money;
  status: string;
  paidAt: string | null;
}

export type LoadStatus = 'idle' | 'loading' | 'ready' | 'error';
type Loader<T> = (page: number, options?: { force?: boolean; pageSize?: number }) => Promise<RecordPage<T> | undefined | void>;

/** The credit ledger, the activity rewards and the orders, from the paid-feature store. */
export interface PaidRecords {
  creditTransactions: () => RecordPage<LedgerEntry> | null | undefined;
  creditTransactionsStatus: () => LoadStatus;
  loadCreditTransactions: Loader<LedgerEntry>;
  benefitPackages: () => RecordPage<BenefitPackage> | null | undefined;
  loadBenefitPackages: Loader<BenefitPackage>;
  orders: () => RecordPage<OrderRecord> | null | undefined;
  ordersStatus: () => LoadStatus;
  loadOrders: Loader<OrderRecord>;
}

/** The paid-feature store's records when it offers them (it is filled by the billing module). */
export function paidRecordsOf(store: unknown): PaidRecords | null {
  const record = store as Partial<Record<keyof PaidRecords, unknown>> | null;
  const names: (keyof PaidRecords)[] = [
    'creditTransactions', 'creditTransactionsStatus', 'loadCreditTransactions', 'benefitPackages',
    'loadBenefitPackages', 'orders', 'ordersStatus', 'loadOrders',
  ];
  return record && names.every((name) => typeof record[name] === 'function') ? (record as PaidRecords) : null;
}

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
  paid: PaidRecords | null;
  updates: UpdateControls;
  /** Whether the window has the focus (the permissions are read again when it comes back). */
  windowFocused: () => boolean;
  /** The product web site, the documentation site and the static image host. */
  sites: { product: string; docs: string; images: string };
}
