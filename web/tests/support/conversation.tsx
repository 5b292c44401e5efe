// Renders conversation components with fake services: a fake bridge, recorded toasts and reports,
// a focus switch and a settable clock.
import { createSignal, type JSX } from 'solid-js';
import { render } from 'solid-js/web';
import { createFakeBridge } from '../../src/bridge/fake';
import type { CodeHighlighter } from '../../src/conversation/highlight';
import { createApplicationsCache } from '../../src/preview/applications';
import { ConversationServicesContext, type ConversationServices } from '../../src/conversation/services';
import type { SessionContextValue } from '../../src/stores/session/sessionContext';
import type { PendingRequest, RunStatus } from '../../src/stores/session/shared';
import type { MessageEntry } from '../../src/model/message';

export function fakeServices(overrides: Partial<ConversationServices> = {}) {
  const fake = createFakeBridge();
  const [focused, setFocused] = createSignal(true);
  const [requests, setRequests] = createSignal<readonly PendingRequest[]>([]);
  const toasts: string[] = [];
  const events: { key: string; props?: Record<string, unknown> }[] = [];
  const highlighter: CodeHighlighter = { highlight: async () => null, cached: () => undefined };
  const services: ConversationServices = {
    bridge: fake.bridge,
    applications: createApplicationsCache({ bridge: fake.bridge }),
    error: () => null,
    toast: { show: (text) => toasts.push(text), error: (text) => toasts.push(text) },
    track: (key, props) => events.push({ key, props }),
    windowFocused: focused,
    highlighter,
    pendingRequests: requests,
    pendingOffers: () => new Map(),
    viewPendingTask: () => {},
    scrollToPermissionTrigger: () => 0,
    sending: () => false,
    openPricing: () => {},
    refreshUserInfo: async () => {},
    ...overrides,
  };
  return { services, fake, toasts, events, setFocused, setRequests, reported: (key: string) => events.filter((e) => e.key === key) };
}

export function renderWith(services: ConversationServices, view: () => JSX.Element) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const dispose = render(() => <ConversationServicesContext.Provider value={services}>{view()}</ConversationServicesContext.Provider>, host);
  return {
    host,
    dispose() {
      dispose();
      host.remove();
    },
  };
}

/** A clipboard that records what was written, or fails. */
export function fakeClipboard(fail = false) {
  const written: string[] = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: async (text: string) => {
        if (fail) throw new Error('denied');
        written.push(text);
      },
    },
  });
  document.execCommand = () => false;
  return written;
}

/** The part of the session context the conversation view reads, over the given signals. */
export function fakeViewSession(state: {
  selectedSessionId: () => string | null;
  messages: () => MessageEntry[];
  status: () => RunStatus;
  sessions?: () => { id: string; title: string }[];
}): SessionContextValue {
  return {
    selectedSessionId: state.selectedSessionId,
    sessions: state.sessions ?? (() => []),
    messages: state.messages,
    todos: () => [],
    selectedSessionStatus: state.status,
    activePermission: () => null,
    permissionReplyBusy: () => false,
    respondPermission: async () => true,
    respondUserInput: async () => true,
    updateDraftUserInputAnswers: () => {},
    assistantReactionFor: () => null,
    toggleAssistantReaction: async () => {},
  } as unknown as SessionContextValue;
}
