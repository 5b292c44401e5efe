import { createResource, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';

/** Loads a service picture into a local (blob) address, or null; the page loads no remote image. */
export type IconLoader = (url: string) => Promise<string | null>;

/** The expert's icon, or a grey square without one (or while and when it cannot be loaded). */
export function ExpertIcon(props: { expert: Expert; size: number; loadIcon: IconLoader }) {
  const [src] = createResource(
    () => props.expert.icon_url || null,
    (url) => props.loadIcon(url).catch(() => null),
  );
  const style = () => ({ width: `${props.size}px`, height: `${props.size}px` });
  return (
    <Show when={src()} fallback={<span class="expert-icon expert-icon-empty" style={style()} aria-hidden="true" />}>
      {(url) => <img class="expert-icon" style={style()} src={url()} alt="" />}
    </Show>
  );
}
