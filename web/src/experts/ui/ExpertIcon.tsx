import { createResource, Show } from 'solid-js';
import type { Expert } from '../../bridge/commands';

/** Loads a service picture into a local (blob) address, or null; the page loads no remote image. */
export type IconLoader = (url: string) => Promise<string | null>;

/** One load per address for the page's lifetime; a failed load is tried again next time. */
export function cachedIconLoader(load: IconLoader): IconLoader {
  const loaded = new Map<string, Promise<string | null>>();
  return (url) => {
    let entry = loaded.get(url);
    if (!entry) {
      entry = load(url).then((src) => {
        if (src === null) loaded.delete(url);
        return src;
      });
      loaded.set(url, entry);
    }
    return entry;
  };
}

const isHttps = (url: unknown): url is string => typeof url === 'string' && url.startsWith('https://');

/** The expert's icon (https addresses only), or a grey square without one (or while and when it cannot be loaded). */
export function ExpertIcon(props: { expert: Pick<Expert, 'icon_url'>; size: number; loadIcon: IconLoader }) {
  const [src] = createResource(
    () => (isHttps(props.expert.icon_url) ? props.expert.icon_url : null),
    (url) => props.loadIcon(url).catch(() => null),
  );
  const style = () => ({ width: `${props.size}px`, height: `${props.size}px` });
  return (
    <Show when={src()} fallback={<span class="expert-icon expert-icon-empty" style={style()} aria-hidden="true" />}>
      {(url) => <img class="expert-icon" style={style()} src={url()} alt="" />}
    </Show>
  );
}
