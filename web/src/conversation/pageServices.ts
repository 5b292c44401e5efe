// The conversation services of the running page, assembled from the root's model.
import { trackEvent } from '../analytics/analytics';
import type { AppModel } from '../app/appModel';
import { pageHighlighter } from './highlight';
import type { ConversationServices } from './services';

export function conversationServicesOf(model: AppModel): ConversationServices {
  return {
    bridge: model.bridge,
    error: model.error,
    toast: { show: (text) => model.toasts.show(text), error: (text) => model.toasts.error(text) },
    track: trackEvent,
    windowFocused: model.windowFocused,
    highlighter: pageHighlighter,
    applications: model.rightSidebar.applications,
    pendingRequests: () => {
      const hidden = model.deletions.hiddenSessionIds();
      return model.session.pendingPermissions().filter((r) => !hidden.has(r.sessionID));
    },
    pendingOffers: model.experts.pendingOffers,
    viewPendingTask: (id) => model.navigation.viewPendingTask(id),
    scrollToPermissionTrigger: model.scrollToPermissionTrigger,
    sending: model.prompt.busy,
    openPricing: (source) => model.navigation.openPricing(source),
    refreshUserInfo: () => model.auth.refreshUserInfo(),
    previewArtifact: (path, sessionId) => {
      model.rightSidebar.tabs.openPreview(sessionId, path, 'artifact_preview');
      model.rightSidebar.setExpanded(true);
    },
  };
}
