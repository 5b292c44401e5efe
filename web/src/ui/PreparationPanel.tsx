import { Show } from 'solid-js';
import type { ExpertPreparation } from '../experts/preparation';
import * as t from '../texts';

/** Covers the window while the expert Skills are being prepared or their preparation failed. */
export function PreparationPanel(props: { preparation: ExpertPreparation; onRetry: () => void }) {
  const status = () => props.preparation.status();
  return (
    <Show when={status() === 'loading' || status() === 'error'}>
      <div class="preparation-panel" role="dialog" aria-label={t.kPreparationPanelLabel}>
        <Show
          when={status() === 'error'}
          fallback={
            <>
              <h2>{t.kPreparationLoadingTitle}</h2>
              <p>{t.kPreparationLoadingHint}</p>
            </>
          }
        >
          <h2>{t.kPreparationErrorTitle}</h2>
          <p>{props.preparation.error()}</p>
          <button type="button" onClick={() => props.onRetry()}>
            {t.kRetryText}
          </button>
        </Show>
      </div>
    </Show>
  );
}
