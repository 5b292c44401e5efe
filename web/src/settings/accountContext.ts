// What the user menu at the foot of the task sidebar reaches: the settings services and the page
// switch.
import { createContext } from 'solid-js';
import type { SettingsServices } from './services';

export interface AccountEntry {
  services: SettingsServices;
  openSettings: (section: string) => void;
  openPricing: (source: string) => void;
}

/** Absent where the sidebar is shown without an account (tests of the task list). */
export const AccountContext = createContext<AccountEntry>();
