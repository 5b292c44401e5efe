// Registering the quick-wake shortcut of the main window; filled by the settings module. Answers
// the function that unregisters it.
import type { Bridge } from '../bridge';

export async function registerQuickWakeShortcut(_bridge: Bridge): Promise<() => void> {
  return () => {};
}
