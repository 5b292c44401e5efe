// The sign-up bonus banner at the foot of the task sidebar: the experience plan's credits, until
// the user closes it (remembered in local storage).
import { createEffect, createSignal, on, onMount, Show } from 'solid-js';
import type { TrackEvent } from '../../analytics/analytics';
import { kRegistrationBonusDismissedKey } from '../../shell/localKeys';
import type { KeyValueStorage } from '../../stores/workspace/storage';
import { formatCredits } from '../format';
import type { PaidFeatureStore } from '../paidFeature';
import * as t from '../texts';
import { CloseButton } from './parts';
import './billing.css';

function dismissedIn(storage: KeyValueStorage): boolean {
  try {
    return storage.getItem(kRegistrationBonusDismissedKey) === 'true';
  } catch {
    return false;
  }
}

export function RegistrationBonusBanner(props: { store: Pick<PaidFeatureStore, 'catalog' | 'loadCatalog'>; storage: KeyValueStorage; track: TrackEvent }) {
  const [dismissed, setDismissed] = createSignal(dismissedIn(props.storage));
  const credits = () => props.store.catalog()?.plans.find((plan) => plan.id === 'experience')?.grantedCredits ?? null;
  const shown = () => !dismissed() && credits() !== null;

  onMount(() => void props.store.loadCatalog().catch(() => {}));
  // Reported once, when it first shows.
  createEffect(
    on(shown, (now, before) => {
      if (now && !before) props.track('registration_bonus_exposed', { entry_source: 'sidebar_bottom_banner', user_stage: 'unknown', grant_points: credits() });
    }),
  );

  function close() {
    setDismissed(true);
    try {
      props.storage.setItem(kRegistrationBonusDismissedKey, 'true');
    } catch {
      // Shown again at the next start; nothing else depends on it.
    }
  }

  return (
    <Show when={shown()}>
      <div class="bonus-banner">
        <span>
          🎁{'\u00a0'} {t.kBonusBannerPrefix}
          <strong class="bonus-credits">{formatCredits(credits() ?? 0)}</strong>
          {t.kCreditsUnit}
        </span>
        <CloseButton label={t.kBonusBannerClose} onClick={close} />
      </div>
    </Show>
  );
}
