// The full-window overlay while files are dragged over the window.
import { Show } from 'solid-js';
import * as t from '../texts';
import { UploadIcon } from './icons';

export function DropOverlay(props: { dragging: boolean; overZone: boolean; zoneRef: (element: HTMLElement | null) => void }) {
  return (
    <Show when={props.dragging}>
      <div class="drop-overlay" aria-hidden="true">
        <div class="drop-box" classList={{ over: props.overZone }} ref={(el) => props.zoneRef(el)}>
          <UploadIcon size={32} />
          <span>{t.kDropHint}</span>
        </div>
      </div>
    </Show>
  );
}
