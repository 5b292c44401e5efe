// The root component: start screen, sign-in page or main view, with the session page kept mounted
// while another page shows.
import { Match, onCleanup, onMount, Show, Switch } from 'solid-js';
import { trackEvent } from '../analytics/analytics';
import { CreditUpgradeNotice } from '../billing/ui/CreditUpgradeNotice';
import { loadRemoteImage } from '../client/remoteImage';
import { serviceSettings } from '../client/serviceSettings';
import { conversationServicesOf } from '../conversation/pageServices';
import { ConversationServicesContext } from '../conversation/services';
import { ExpertUiContext, type ExpertUi } from '../experts/ui/context';
import { cachedIconLoader } from '../experts/ui/ExpertIcon';
import { PricingPage } from '../pages/PricingPage';
import { SessionPage } from '../pages/SessionPage';
import { SettingsPage } from '../pages/SettingsPage';
import { SignInPage } from '../pages/SignInPage';
import { RightSidebarContext } from '../preview/context';
import { AccountContext } from '../settings/accountContext';
import { accountEntryOf } from '../settings/pageServices';
import { PreparationPanel } from '../ui/PreparationPanel';
import { kOfflineNoKeyNotice } from '../texts';
import { StartScreen } from '../ui/StartScreen';
import { ToastArea } from '../ui/ToastArea';
import { UpdaterContext } from '../updates/context';
import type { AppModel } from './appModel';
import {
  ExpertStoreContext,
  PageServicesContext,
  PaidFeatureContext,
  PromptContext,
  SessionContext,
  WorkspaceTaskGroupContext,
} from './contexts';

export function Root(props: { model: AppModel }) {
  const model = props.model;
  onMount(() => {
    const cleanup = model.mount();
    onCleanup(cleanup);
  });
  return (
    <Switch fallback={<StartScreen />}>
      <Match when={model.auth.initialized() && !model.auth.isAuthenticated()}>
        <SignInPage {...signInProps(model)} />
        <ToastArea toasts={model.toasts} />
      </Match>
      <Match when={model.auth.initialized() && model.auth.isAuthenticated()}>
        <MainView model={model} />
      </Match>
    </Switch>
  );
}

/** The support group's QR code on the static image host, shown by the sign-in help card. */
export const kSupportQrPath = '/common/assets/images/dravnel_qrcode.png';

function signInProps(model: AppModel) {
  return {
    api: model.authApi,
    login: model.auth.login,
    toasts: model.toasts,
    captcha: {
      scriptUrl: serviceSettings.captchaScriptUrl,
      prefix: serviceSettings.captchaPrefix,
      sceneId: serviceSettings.captchaSceneId,
    },
    loadHelpImage: () =>
      serviceSettings.staticImageHost === ''
        ? Promise.resolve(null)
        : loadRemoteImage(model.transport, serviceSettings.staticImageHost.replace(/\/+$/, '') + kSupportQrPath),
    track: trackEvent,
    notice: () => (model.auth.offlineWithoutKey() ? kOfflineNoKeyNotice : null),
  };
}

function MainView(props: { model: AppModel }) {
  const model = props.model;
  const account = accountEntryOf(model);
  const expertUi: ExpertUi = {
    experts: model.experts,
    catalog: model.expertCatalog,
    loadIcon: cachedIconLoader((url) => loadRemoteImage(model.transport, url)),
    track: trackEvent,
    toast: model.toasts.error,
    introSuspended: () => model.page() !== 'session' || model.services.sendBlocked(),
    fullscreen: model.fullscreen,
  };
  return (
    <UpdaterContext.Provider value={model.updater}>
    <div class="main-view">
      <Show when={!model.compactTitlebar()}>
        <div class="drag-strip" />
      </Show>
      <PreparationPanel preparation={model.preparation} onRetry={() => void model.host.restart().catch(() => {})} />
      <AccountContext.Provider value={account}>
      <PageServicesContext.Provider value={model.services}>
      <PaidFeatureContext.Provider value={model.paidFeature}>
        <ExpertStoreContext.Provider value={model.experts}>
          <SessionContext.Provider value={model.sessionContext}>
            <PromptContext.Provider value={{ ...model.prompt, ...model.workspace }}>
              <WorkspaceTaskGroupContext.Provider value={model.taskGroups}>
                <RightSidebarContext.Provider value={model.rightSidebar}>
                  <ConversationServicesContext.Provider value={conversationServicesOf(model)}>
                    <div class="page-frame" hidden={model.page() !== 'session'}>
                      <ExpertUiContext.Provider value={expertUi}>
                        <SessionPage />
                      </ExpertUiContext.Provider>
                    </div>
                  </ConversationServicesContext.Provider>
                </RightSidebarContext.Provider>
              </WorkspaceTaskGroupContext.Provider>
            </PromptContext.Provider>
          </SessionContext.Provider>
        </ExpertStoreContext.Provider>
      </PaidFeatureContext.Provider>
      </PageServicesContext.Provider>
      </AccountContext.Provider>
      <Show when={model.page() === 'settings'}>
        <SettingsPage
          section={model.settingsSection()}
          onClose={model.navigation.closeSettings}
          onOpenPricing={model.navigation.openPricingFromSettings}
          services={account.services}
        />
      </Show>
      <Show when={model.page() === 'pricing'}>
        <PricingPage
          source={model.pricingSource()}
          onBack={model.navigation.closePricing}
          store={model.paidFeature}
          phone={() => model.auth.userInfo()?.mobile_phone}
          pointsBalance={() => model.auth.userInfo()?.credits}
          toastError={model.toasts.error}
          track={trackEvent}
        />
      </Show>
      <CreditUpgradeNotice store={model.paidFeature} toastError={model.toasts.error} />
      <ToastArea toasts={model.toasts} />
    </div>
    </UpdaterContext.Provider>
  );
}
