// The billing section: the account's orders, ten to a page.
import { onMount } from 'solid-js';
import { formatCredits, formatDateTime, formatMoney } from '../format';
import type { OrderRecord, SettingsServices } from '../services';
import * as t from '../texts';
import { createPageLoader, RecordTable } from './RecordTable';

export function BillingSection(props: { services: SettingsServices }) {
  const services = props.services;
  const paid = services.paid;
  const orders = createPageLoader({
    load: paid ? paid.loadOrders : null,
    notify: services.toasts.show,
    toast: services.toasts.error,
    network: t.kBillNetworkFailed,
  });
  onMount(() => void orders.go(1));
  return (
    <div class="settings-card">
      <RecordTable<OrderRecord>
        columns={t.kBillColumns}
        data={paid?.orders()}
        status={paid?.ordersStatus() ?? 'error'}
        failed={orders.failed()}
        texts={{ loading: t.kBillLoading, empty: t.kBillEmpty }}
        page={orders.page()}
        onPage={(page) => void orders.go(page)}
        onRetry={() => void orders.reload()}
        row={(order) => (
          <tr>
            <td class="order-no" title={order.orderNo}>{order.orderNo}</td>
            <td>{order.paidAt ? formatDateTime(order.paidAt, { table: true }) : '--'}</td>
            <td>{order.planName}</td>
            <td>{formatCredits(order.grantedCredits)}</td>
            <td>{formatMoney(order.paidAmount.amountMinor)}</td>
            <td>{t.kOrderStatusLabels[order.status] ?? order.status}</td>
          </tr>
        )}
      />
    </div>
  );
}
