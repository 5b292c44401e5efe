// "Seen" for reports and countdowns: an element at least half in view while the page is visible;
// exposed once it has stayed so for 300 ms.
import { onCleanup } from 'solid-js';

export const kExposureRatio = 0.5;
export const kExposureMs = 300;

const pageVisible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

/**
 * Follows whether `element` is at least half in view and the page visible; `onChange` hears every
 * change. Without an IntersectionObserver (tests, old engines) the element counts as in view.
 */
export function watchInView(element: Element, onChange: (inView: boolean) => void): () => void {
  let intersecting = typeof IntersectionObserver === 'undefined';
  let last: boolean | null = null;
  const report = () => {
    const now = intersecting && pageVisible();
    if (now !== last) {
      last = now;
      onChange(now);
    }
  };
  let observer: IntersectionObserver | null = null;
  if (typeof IntersectionObserver !== 'undefined') {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) intersecting = entry.isIntersecting && entry.intersectionRatio >= kExposureRatio;
        report();
      },
      { threshold: [0, kExposureRatio, 1] },
    );
    observer.observe(element);
  }
  document.addEventListener('visibilitychange', report);
  report();
  return () => {
    observer?.disconnect();
    document.removeEventListener('visibilitychange', report);
  };
}

/** Calls `onExposed` each time the element has been in view for 300 ms (after leaving view in between). */
export function onExposure(element: Element, onExposed: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = watchInView(element, (inView) => {
    clearTimeout(timer);
    if (inView) timer = setTimeout(onExposed, kExposureMs);
  });
  return () => {
    clearTimeout(timer);
    stop();
  };
}

/** A directive-like helper for components: reports the first exposure of the element once. */
export function exposeOnce(element: Element, onExposed: () => void) {
  let done = false;
  const stop = onExposure(element, () => {
    if (done) return;
    done = true;
    onExposed();
  });
  onCleanup(stop);
}
