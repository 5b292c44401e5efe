// The one-time notice of the new credit system, over the signed-in interface until the account
// has confirmed it; every way of closing it confirms.
import { createSignal, Show } from 'solid-js';
import { screenErrorText } from '../../client/serviceClient';
import type { PaidFeatureStore } from '../paidFeature';
import * as t from '../texts';
import { BillingModal, CloseButton } from './parts';

export function CreditUpgradeNotice(props: {
  store: Pick<PaidFeatureStore, 'creditUpgradeNotice' | 'acknowledgeCreditUpgradeNotice'>;
  toastError: (text: string) => void;
}) {
  const [running, setRunning] = createSignal(false);

  async function acknowledge() {
    if (running()) return;
    setRunning(true);
    try {
      await props.store.acknowledgeCreditUpgradeNotice();
    } catch (failure) {
      props.toastError(screenErrorText(failure, { service: t.kServiceFailed, network: t.kUpgradeNetworkFailed }));
    } finally {
      setRunning(false);
    }
  }

  return (
    <Show when={props.store.creditUpgradeNotice().shouldShow}>
      <BillingModal label={t.kUpgradeTitle} class="upgrade-notice" onKeyDown={(e) => e.key === 'Escape' && void acknowledge()}>
        <CloseButton label={t.kUpgradeClose} onClick={() => void acknowledge()} disabled={running()} />
        <h2>{t.kUpgradeTitle}</h2>
        <p>{t.kUpgradeText}</p>
        <div class="billing-actions">
          <button type="button" class="billing-button primary" disabled={running()} onClick={() => void acknowledge()}>
            {running() ? t.kUpgradeConfirming : t.kUpgradeConfirm}
          </button>
        </div>
      </BillingModal>
    </Show>
  );
}
