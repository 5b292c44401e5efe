// The reports of the account, pricing and update screens, as named routines with the properties
// those screens know, so each screen reports with one call.
import { trackEvent, trackExposureOnce } from './analytics';

type Source = string | null | undefined;

// The version gate and the forced update.
export const trackForceUpdateBlocked = (appVersion: string | null, minVersion: string | null) =>
  trackEvent('force_update_blocked', { app_version: appVersion, min_version: minVersion });
export const trackForceUpdateStarted = (appVersion: string | null) => trackEvent('force_update_started', { app_version: appVersion });
export const trackForceUpdateInstallStarted = (appVersion: string | null) =>
  trackEvent('force_update_install_started', { app_version: appVersion });
export const trackForceUpdateFailed = (appVersion: string | null) => trackEvent('force_update_failed', { app_version: appVersion });
export const trackForceUpdateFallbackClicked = (appVersion: string | null) =>
  trackEvent('force_update_fallback_clicked', { app_version: appVersion });

// Points on the account page and the sidebar's new-user banner.
export const trackRegistrationBonusExposed = (grantPoints: number | null) =>
  trackEvent('registration_bonus_exposed', { entry_source: 'sidebar_bottom_banner', user_stage: 'unknown', grant_points: grantPoints });
/** The points area was shown: `source` "user_menu" for the user menu, null for the account page. */
export const trackProfilePointsExposed = (pointsBalance: number | null, source: Source) =>
  trackEvent('profile_points_exposed', { entry_source: 'profile_points', membership_status: 'unknown', points_balance: pointsBalance, source });
export const trackProfileGetMorePointsClicked = (pointsBalance: number | null) =>
  trackEvent('profile_get_more_points_clicked', { entry_source: 'profile_points', points_balance: pointsBalance });

/** A plan card as the pricing reports name it (prices in fen). */
export interface ReportedPlan {
  planId: string | number;
  planName: string;
  priceMinor: number;
  originalPrice: number | null;
  pointsAmount: number;
  /** 1-based place of the card on the page. */
  position: number;
}

const planProperties = (plan: ReportedPlan) => ({
  plan_id: plan.planId,
  plan_name: plan.planName,
  price_minor: plan.priceMinor,
  original_price: plan.originalPrice,
  points_amount: plan.pointsAmount,
  position: plan.position,
});

// Pricing and payment.
export const trackPricingPageExposed = (source: Source, pointsBalance: number | null) =>
  trackEvent('pricing_page_exposed', { platform: 'app', source: source || 'unknown', points_balance: pointsBalance });
/** Watches a plan card: reported once it has been half visible for 300 ms; answers the routine that stops. */
export const trackPricingPlanExposure = (card: Element, plan: ReportedPlan) =>
  trackExposureOnce(card, 'pricing_plan_exposed', () => planProperties(plan));
export const trackPricingPurchaseClicked = (plan: ReportedPlan, entrySource: Source) =>
  trackEvent('pricing_purchase_clicked', { ...planProperties(plan), entry_source: entrySource || 'unknown' });
export const trackPaymentQrExposed = (payment: {
  planId: string | number;
  paymentMethod: string;
  payAmount: number;
  discountAmount: number;
  pointsAmount: number;
}) =>
  trackEvent('payment_qr_exposed', {
    plan_id: payment.planId,
    payment_method: payment.paymentMethod,
    pay_amount: payment.payAmount,
    discount_amount: payment.discountAmount,
    points_amount: payment.pointsAmount,
  });
export const trackPaymentMethodSelected = (planId: string | number, paymentMethod: string, previousMethod: string | null) =>
  trackEvent('payment_method_selected', { plan_id: planId, payment_method: paymentMethod, previous_method: previousMethod });
