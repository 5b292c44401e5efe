import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { planCatalog, type Catalog } from '../../src/billing/gateway';
import * as t from '../../src/billing/texts';
import { RegistrationBonusBanner } from '../../src/billing/ui/RegistrationBonusBanner';
import { kRegistrationBonusDismissedKey } from '../../src/shell/localKeys';
import { memoryStorage } from '../support/storage';

let dispose: (() => void) | undefined;
afterEach(() => {
  dispose?.();
  document.body.innerHTML = '';
});

function banner(storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>) {
  const [catalog, setCatalog] = createSignal<Catalog | null>(null);
  const track = vi.fn();
  const loadCatalog = vi.fn(async () => {
    const loaded = planCatalog(false, Date.now());
    setCatalog(loaded);
    return loaded;
  });
  dispose = render(() => <RegistrationBonusBanner store={{ catalog, loadCatalog }} storage={storage} track={track} />, document.body.appendChild(document.createElement('div')));
  return { track, loadCatalog };
}
const close = () => document.querySelector<HTMLButtonElement>(`[aria-label="${t.kBonusBannerClose}"]`);

describe('the sign-up bonus banner', () => {
  it('shows the experience credits once the catalog is known, reports it once and stays closed', async () => {
    const { storage } = memoryStorage();
    const { track, loadCatalog } = banner(storage);
    await Promise.resolve();
    expect(loadCatalog).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.bonus-banner')?.textContent).toBe('🎁\u00a0 新用户注册即送 2,000 积分');
    expect(track.mock.calls).toEqual([['registration_bonus_exposed', { entry_source: 'sidebar_bottom_banner', user_stage: 'unknown', grant_points: 2000 }]]);
    close()!.click();
    expect(document.querySelector('.bonus-banner')).toBeNull();
    expect(storage.getItem(kRegistrationBonusDismissedKey)).toBe('true');
    dispose?.();
    banner(storage);
    await Promise.resolve();
    expect(document.querySelector('.bonus-banner')).toBeNull();
  });

  it('counts storage that cannot be read as not closed, and ignores a refused write', async () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {},
    };
    banner(broken);
    await Promise.resolve();
    expect(document.querySelector('.bonus-banner')).not.toBeNull();
    close()!.click();
    expect(document.querySelector('.bonus-banner')).toBeNull();
  });
});
