// The pager under the ledger and the bill.
import { Show } from 'solid-js';
import { pagerState } from '../sections';
import * as t from '../texts';

export function Pager(props: { page: number; total: number; onPage: (page: number) => void }) {
  const state = () => pagerState(props.page, props.total);
  return (
    <nav class="pager" aria-label={t.pagerLabel(state().page, state().pageCount)}>
      <button type="button" class="button small" disabled={!state().canGoBack} onClick={() => props.onPage(props.page - 1)}>
        {t.kPreviousPage}
      </button>
      <span class="pager-count">
        {state().page}
        {' / '}
        {state().pageCount}
      </span>
      <button type="button" class="button small" disabled={!state().canGoOn} onClick={() => props.onPage(props.page + 1)}>
        {t.kNextPage}
      </button>
      <Show when={props.total === 0}>
        <span class="visually-hidden">{t.kNoData}</span>
      </Show>
    </nav>
  );
}
