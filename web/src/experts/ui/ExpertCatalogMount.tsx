// The catalog page where the conversation area is, while the expert store says it is open.
import { Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';
import type { ExpertCatalogStore } from '../catalogStore';
import type { ExpertStore } from '../expertStore';
import { ExpertCatalogPage, type Track } from './ExpertCatalogPage';
import type { IconLoader } from './ExpertIcon';

export interface ExpertCatalogMountProps {
  experts: ExpertStore;
  catalog: ExpertCatalogStore;
  selectedSessionId: () => string | null;
  /** Switches to a new task (when the page was not opened from the selected conversation's composer). */
  startNewTask: () => void;
  /** Puts a prompt into the composer of the selected conversation (or the welcome page) and focuses it. */
  fillComposer?: (text: string | undefined) => void;
  loadIcon: IconLoader;
  toast: (text: string) => void;
  track: Track;
}

export function ExpertCatalogMount(props: ExpertCatalogMountProps) {
  function use(expert: Expert, promptText?: string) {
    const origin = props.experts.pageOrigin();
    const current = props.selectedSessionId();
    const own = origin?.kind === 'composer' && origin.sessionId !== null && origin.sessionId === current;
    if (!own && current !== null) props.startNewTask();
    props.experts.select(own ? current : null, expert);
    props.fillComposer?.(promptText);
    props.experts.setPageOpen(false);
  }
  return (
    <Show when={props.experts.pageOpen()}>
      <div class="expert-page-frame">
        <ExpertCatalogPage
          store={props.catalog}
          originKind={props.experts.pageOrigin()?.kind ?? null}
          onUse={use}
          loadIcon={props.loadIcon}
          toast={props.toast}
          track={props.track}
        />
      </div>
    </Show>
  );
}
