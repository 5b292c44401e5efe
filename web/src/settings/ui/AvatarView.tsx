// The account's avatar: its picture on the maker's host, fetched through the allowed HTTP client
// into a blob URL, else the built-in one, which also stays once the picture failed to show.
import { createEffect, createSignal, on, onCleanup } from 'solid-js';
import { kDefaultAvatar } from './icons';

export function AvatarView(props: { url: string | undefined; loadImage: (url: string) => Promise<string | null>; size: number; class?: string }) {
  const [shown, setShown] = createSignal<string | null>(null);
  const [failed, setFailed] = createSignal(false);
  let current: string | null = null;
  const release = () => {
    if (current) URL.revokeObjectURL(current);
    current = null;
  };
  createEffect(
    on(
      () => props.url,
      (url) => {
        release();
        setShown(null);
        if (!url || failed()) return;
        let live = true;
        onCleanup(() => (live = false));
        void props.loadImage(url).then((blobUrl) => {
          if (!live) {
            if (blobUrl) URL.revokeObjectURL(blobUrl);
            return;
          }
          if (!blobUrl) return setFailed(true);
          current = blobUrl;
          setShown(blobUrl);
        });
      },
    ),
  );
  onCleanup(release);
  return (
    <img
      class={`avatar ${props.class ?? ''}`}
      src={!failed() && shown() ? shown()! : kDefaultAvatar}
      width={props.size}
      height={props.size}
      alt=""
      onError={() => setFailed(true)}
    />
  );
}
