// "Shown" events: an element reported once it has been at least half visible, for 300 ms while the
// page is visible (exposure) or at once (seen). Without intersection observers nothing is reported.
import type { Properties } from './tracker';

export interface ExposureOptions {
  threshold?: number;
  minimumVisibleMs?: number;
}

export interface ExposureEnv {
  IntersectionObserver?: typeof IntersectionObserver;
  document: Pick<Document, 'visibilityState' | 'addEventListener' | 'removeEventListener'>;
  track: (key: string, properties?: Properties) => void;
}

type PropertiesOrRoutine = Properties | (() => Properties);

const resolve = (given: PropertiesOrRoutine | undefined) => (typeof given === 'function' ? given() : (given ?? {}));

export function createExposureWatchers(env: () => ExposureEnv) {
  /** Answers the routine that stops watching. */
  function trackExposureOnce(element: Element, key: string, properties?: PropertiesOrRoutine, options: ExposureOptions = {}): () => void {
    const { IntersectionObserver: Observer, document, track } = env();
    if (!Observer) return () => {};
    const threshold = options.threshold ?? 0.5;
    const minimumVisibleMs = options.minimumVisibleMs ?? 300;
    let stopped = false;
    let inView = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const update = () => {
      const shown = inView && document.visibilityState !== 'hidden';
      if (!shown) {
        clearTimeout(timer);
        timer = undefined;
      } else if (timer === undefined && !stopped) {
        timer = setTimeout(() => {
          if (stopped) return;
          stop();
          track(key, resolve(properties));
        }, minimumVisibleMs);
      }
    };
    const observer = new Observer(
      (entries) => {
        for (const entry of entries) inView = entry.isIntersecting && entry.intersectionRatio >= threshold;
        update();
      },
      { threshold },
    );
    function stop() {
      stopped = true;
      clearTimeout(timer);
      observer.disconnect();
      document.removeEventListener('visibilitychange', update);
    }
    observer.observe(element);
    document.addEventListener('visibilitychange', update);
    return stop;
  }

  /** Reports once as soon as the element is half visible; answers the routine that stops watching. */
  function trackSeenOnce(element: Element, key: string, properties?: PropertiesOrRoutine): () => void {
    const { IntersectionObserver: Observer, track } = env();
    if (!Observer) return () => {};
    let done = false;
    const observer = new Observer(
      (entries) => {
        if (done || !entries.some((entry) => entry.isIntersecting && entry.intersectionRatio >= 0.5)) return;
        done = true;
        observer.disconnect();
        track(key, resolve(properties));
      },
      { threshold: 0.5 },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }

  return { trackExposureOnce, trackSeenOnce };
}
