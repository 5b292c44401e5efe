import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OfferCard, OwnershipBanner, secondsLeft } from '../src/experts/ui/OfferCard';
import * as t from '../src/texts';
import { expert } from './support/experts';

const target = expert('ppt', { name: 'PPT 设计师', tags: ['演示', '排版', '汇报'], description: '<b>做 PPT</b>' });

describe('the offer card', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    document.body.replaceChildren();
  });

  it.each<[number, number]>([
    [30_000, 30],
    [29_001, 30],
    [29_000, 29],
    [1, 1],
    [0, 0],
    [-5_000, 0],
  ])('%i ms before expiry shows %i s', (left, seconds) => {
    expect(secondsLeft(1_000_000 + left, 1_000_000)).toBe(seconds);
  });

  it.each<['recommend' | 'switch', string, string, string]>([
    ['recommend', t.kOfferRecommendLabel, '跳过', t.kOfferAcceptRecommend],
    ['switch', t.kOfferSwitchLabel, '暂不', t.kOfferAcceptSwitch],
  ])('a %s counts down from 30 s to 0 and answers the buttons', (kind, label, decline, accept) => {
    let clock = 5_000;
    const answers: boolean[] = [];
    const host = document.createElement('div');
    document.body.append(host);
    render(
      () => <OfferCard kind={kind} target={target} expiresAt={35_000} now={() => clock} loadIcon={async () => null} onResolve={(a) => answers.push(a)} />,
      host,
    );
    const card = host.querySelector(`[aria-label="${label}"]`)!;
    const declineButton = card.querySelector<HTMLButtonElement>('.expert-offer-decline')!;
    expect(declineButton.textContent).toBe(`${decline} (30s)`);
    expect(card.querySelector('.expert-offer-tags')!.textContent).toBe('演示 · 排版');
    expect(card.querySelector('.expert-offer-description')!.textContent).toBe('<b>做 PPT</b>');
    clock += 12_500;
    vi.advanceTimersByTime(250);
    expect(declineButton.textContent).toBe(`${decline} (18s)`);
    clock += 40_000;
    vi.advanceTimersByTime(250);
    expect(declineButton.textContent).toBe(`${decline} (0s)`);
    declineButton.click();
    card.querySelector<HTMLButtonElement>('.expert-offer-accept')!.click();
    expect(card.querySelector('.expert-offer-accept')!.textContent).toBe(accept);
    expect(answers).toEqual([false, true]);
  });

  it('the recovery banner retries once and shows the running retry', () => {
    const [retrying, setRetrying] = createSignal(false);
    const retries = vi.fn(() => setRetrying(true));
    const host = document.createElement('div');
    document.body.append(host);
    render(() => <OwnershipBanner retrying={retrying()} onRetry={retries} />, host);
    const banner = host.querySelector(`[aria-label="${t.kOwnershipBannerLabel}"]`)!;
    expect(banner.textContent).toContain(t.kOwnershipBannerTitle);
    const button = banner.querySelector('button')!;
    button.click();
    expect([button.textContent, button.disabled]).toEqual([t.kOwnershipRetrying, true]);
    button.click();
    expect(retries).toHaveBeenCalledOnce();
  });
});
