import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Referral } from '../../src/billing/gateway';
import * as t from '../../src/billing/texts';
import { ReferralBanner, referralShareText } from '../../src/billing/ui/ReferralDialog';
import { ApiError } from '../../src/client/serviceClient';
import { flush } from '../support/deferred';

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

const record: Referral = { referralCode: 'ABC123', inviteeCount: 1, rewardCredits: 2000, records: [{ mobilePhone: '139****0000', invitedAt: '2026-03-01 09:05:00' }] };
const button = (label: string) => [...document.querySelectorAll<HTMLElement>('button, [role="link"]')].find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label)!;

function open(loadReferral: () => Promise<Referral>, writeClipboard = vi.fn(async () => {}), openUrl = vi.fn(async () => {})) {
  const toast = { show: vi.fn(), success: vi.fn(), error: vi.fn() };
  const track = vi.fn();
  const root = document.createElement('div');
  document.body.append(root);
  dispose = render(() => <ReferralBanner loadReferral={loadReferral} writeClipboard={writeClipboard} openUrl={openUrl} toast={toast} track={track} />, root);
  button(t.kReferralBanner).click();
  return { toast, track, writeClipboard, openUrl };
}

describe('the invitation dialog', () => {
  it('shows the record and copies the invitation text', async () => {
    const { toast, track, writeClipboard } = open(async () => record);
    expect(document.querySelector('.referral-code')?.textContent).toBe(t.kReferralCodeUnknown);
    expect((button(t.kReferralCopy) as HTMLButtonElement).disabled).toBe(true);
    await flush();
    expect(document.querySelector('.referral-figures')?.textContent).toBe('已邀请 1/5 人已获得 2,000 积分');
    expect(document.querySelector('.referral-records tbody')?.textContent).toBe('139****00002026-03-01 09:05:00');
    button(t.kReferralCopy).click();
    await flush();
    expect(writeClipboard).toHaveBeenCalledWith(referralShareText('ABC123'));
    expect(referralShareText('ABC123').endsWith(`加速！${t.kProductSite}\n邀请码：ABC123`)).toBe(true);
    expect(toast.success).toHaveBeenCalledWith(t.kReferralCopied);
    expect(track.mock.calls.map(([name]) => name)).toEqual(['activity_banner_clicked', 'activity_intro_exposed', 'referral_code_copy_clicked']);
  });

  it.each<[string, unknown, 'show' | 'error', string]>([
    ['signed out', new ApiError(t.kBillingSignInFirst, 401), 'show', t.kBillingSignInFirst],
    ['a service fault', new ApiError('boom', 502), 'error', t.kServiceFailed],
    ['a refusal', new ApiError('boom', 400), 'error', t.kReferralLoadFailed],
    ['no connection', new TypeError('fetch'), 'error', t.kReferralLoadFailed],
  ])('tells a failed load: %s', async (_name, failure, kind, text) => {
    const { toast } = open(() => Promise.reject(failure));
    await flush();
    expect(toast[kind]).toHaveBeenCalledWith(text);
    expect((button(t.kReferralCopy) as HTMLButtonElement).disabled).toBe(true);
  });

  it('tells a failed copy, and opens the rule links by key', async () => {
    const openUrl = vi.fn(async () => {});
    const { toast } = open(async () => record, vi.fn(async () => Promise.reject(new Error('denied'))), openUrl);
    await flush();
    button(t.kReferralCopy).click();
    await flush();
    expect(toast.error).toHaveBeenCalledWith(t.kReferralCopyFailed);
    button(t.kReferralRulesButton).click();
    button(t.kReferralTermsLink).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    button(t.kReferralPrivacyLink).dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    expect(openUrl.mock.calls).toEqual([[`${t.kProductSite}/terms`], [`${t.kProductSite}/privacy`]]);
    button(t.kReferralClose).click();
    button(t.kReferralBanner).click();
    expect(document.querySelector('.referral-dialog h2')?.textContent).toBe(t.kReferralHeading);
  });
});
