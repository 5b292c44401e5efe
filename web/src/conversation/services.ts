// What the conversation view and its cards need beyond the session context: the bridge for the
// shell's opener and file status, toasts, usage reports, the window's focus, the root's navigation
// and the page's highlighter. The root provides it; tests give their own.
import { createContext, useContext, type Accessor } from 'solid-js';
import type { TrackEvent } from '../analytics/analytics';
import type { Bridge } from '../bridge';
import { serviceSettings } from '../client/serviceSettings';
import type { ApplicationsCache } from '../preview/applications';
import type { PendingRequest } from '../stores/session/shared';
import type { CodeHighlighter } from './highlight';

export interface ConversationServices {
  bridge: Bridge;
  /** The main view's one error line. */
  error: Accessor<string | null>;
  toast: { show(text: string): void; error(text: string): void };
  track: TrackEvent;
  /** Whether the application window has the focus. */
  windowFocused: Accessor<boolean>;
  highlighter: CodeHighlighter;
  /** The applications that open a file, shared with the previews' open-with menus. */
  applications: ApplicationsCache;
  /** Every waiting request of every shown task (the notice points to the other tasks). */
  pendingRequests: Accessor<readonly PendingRequest[]>;
  pendingOffers: Accessor<ReadonlyMap<string, { requestId?: string; since: number }>>;
  /** Opens a waiting task and jumps to its request. */
  viewPendingTask(sessionId: string): Promise<void> | void;
  /** Counts the root's requests to show the waiting request of the selected task. */
  scrollToPermissionTrigger: Accessor<number>;
  /** Whether the composer is sending; the start of a send turns following on. */
  sending: Accessor<boolean>;
  openPricing(source: string): void;
  /** Re-reads the user's record (credits); at most one runs at a time. */
  refreshUserInfo(): Promise<void>;
  /** Shows an artifact in the preview sidebar; without one, artifacts open in their application. */
  previewArtifact?: (path: string, sessionId: string, messageId: string) => void;
  now?: () => number;
  /** Runs the callback before the next frame is drawn (`requestAnimationFrame` when not given). */
  requestFrame?: (callback: () => void) => void;
}

export const ConversationServicesContext = createContext<ConversationServices>();

export function useConversationServices(): ConversationServices {
  const value = useContext(ConversationServicesContext);
  if (!value) throw new Error('useConversationServices must be used within a ConversationServicesContext');
  return value;
}

/** The product help centre's contact page, opened from error notices. */
export const kHelpCenterContactUrl = `${serviceSettings.helpCenterUrl.replace(/\/+$/, '')}/help/contact`;
