// The updater and the version gate as the screens reach them.
import { createContext, useContext } from 'solid-js';
import type { AppUpdater } from './appUpdater';

export const UpdaterContext = createContext<AppUpdater>();

export const kUseUpdaterOutsideProvider = 'useUpdater must be used inside the updater provider';

export function useUpdater(): AppUpdater {
  const value = useContext(UpdaterContext);
  if (!value) throw new Error(kUseUpdaterOutsideProvider);
  return value;
}

/** The version gate's side of the same store. */
export const useForceUpdate = useUpdater;
