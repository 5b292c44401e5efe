// What the expert controls inside the composer and the conversation need of the application: the
// two expert stores, the icon loader and the analytics and notice sinks.
import { createContext, useContext } from 'solid-js';
import type { ExpertCatalogStore } from '../catalogStore';
import type { ExpertStore } from '../expertStore';
import type { Track } from './ExpertCatalogPage';
import type { IconLoader } from './ExpertIcon';

export interface ExpertUi {
  experts: ExpertStore;
  catalog: ExpertCatalogStore;
  loadIcon: IconLoader;
  track: Track;
  toast: (text: string) => void;
  /** The feature introduction waits: another page shows, sending is blocked or another notice is due. */
  introSuspended: () => boolean;
  /** The window is in full screen. */
  fullscreen: () => boolean;
}

export const ExpertUiContext = createContext<ExpertUi>();

/** The expert controls are optional: without the context (tests of other screens) they are not drawn. */
export const useExpertUi = () => useContext(ExpertUiContext);
