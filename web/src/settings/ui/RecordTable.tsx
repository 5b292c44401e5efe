// A table of the points or billing section with its loading, failure and empty states and its pager.
import { createSignal, For, Match, Show, Switch, type JSX } from 'solid-js';
import { ApiError, handleAuthError } from '../../client/serviceClient';
import { kTablePageSize, pagerState } from '../sections';
import type { LoadStatus, RecordPage } from '../services';
import * as t from '../texts';
import { Pager } from './Pager';

export interface TableTexts {
  loading: string;
  empty: string;
}

/** Loads a page; a failure is shown as a notice (401), a toast (service or network) and the retry state. */
export function createPageLoader(options: {
  /** Null while the records have no source: the table shows its failure state. */
  load: ((page: number, opts: { force?: boolean; pageSize?: number }) => Promise<unknown>) | null;
  notify: (text: string) => void;
  toast: (text: string) => void;
  network: string;
}) {
  const [page, setPage] = createSignal(1);
  const [failed, setFailed] = createSignal(false);
  async function go(target: number, force = false) {
    setPage(target);
    setFailed(options.load === null);
    if (!options.load) return;
    try {
      await options.load(target, { force, pageSize: kTablePageSize });
    } catch (failure) {
      setFailed(true);
      if (handleAuthError(failure, options.notify)) return;
      if (failure instanceof ApiError) options.toast(failure.status >= 500 ? t.kServiceFailure : failure.message);
      else options.toast(options.network);
    }
  }
  return { page, failed, go, reload: () => go(page(), true) } as const;
}

export function RecordTable<T>(props: {
  columns: readonly string[];
  data: RecordPage<T> | null | undefined;
  status: LoadStatus;
  failed: boolean;
  texts: TableTexts;
  page: number;
  onPage: (page: number) => void;
  onRetry: () => void;
  row: (item: T) => JSX.Element;
}) {
  const items = () => props.data?.items ?? [];
  const total = () => props.data?.total ?? 0;
  return (
    <div class="record-table">
      <table>
        <thead>
          <tr>
            <For each={props.columns}>{(column) => <th scope="col">{column}</th>}</For>
          </tr>
        </thead>
        <tbody>
          <Switch fallback={<For each={items()}>{(item) => props.row(item)}</For>}>
            <Match when={props.failed || props.status === 'error'}>
              <tr>
                <td class="table-state" colSpan={props.columns.length}>
                  <button type="button" class="link-button" onClick={props.onRetry}>
                    {t.kLoadFailedRetry}
                  </button>
                </td>
              </tr>
            </Match>
            <Match when={props.status === 'loading' || (props.status === 'idle' && !props.data)}>
              <tr>
                <td class="table-state" colSpan={props.columns.length}>{props.texts.loading}</td>
              </tr>
            </Match>
            <Match when={items().length === 0}>
              <tr>
                <td class="table-state" colSpan={props.columns.length}>{props.texts.empty}</td>
              </tr>
            </Match>
          </Switch>
        </tbody>
      </table>
      <Show when={pagerState(props.page, total(), kTablePageSize).shown}>
        <Pager page={props.page} total={total()} onPage={props.onPage} />
      </Show>
    </div>
  );
}
