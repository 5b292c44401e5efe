// The message list's scrolling: it follows the end while content grows, stops following when the
// user scrolls away (more than 100 px from the end), and scrolls smoothly to anchors and back to
// the end. Scroll events the view causes itself never change the follow flag: those that come
// within a short window of its own scrolling, and those that still find the list where the view
// put it (a busy page may deliver them later than the window, after new content made the list
// longer, and they must not read as the user scrolling away).
import { createSignal } from 'solid-js';
import { activeAnchor, anchorScrollTarget, easeOutQuart, isNearEnd, isScrollable, kOwnScrollWindowMs, smoothScrollDuration } from './scrolling';

export interface ScrollFollowOptions {
  now?: () => number;
  requestFrame?: (callback: (time: number) => void) => number;
  cancelFrame?: (id: number) => void;
  reducedMotion?: () => boolean;
  /** The anchor rows (user messages) in order, for the active anchor. */
  anchorRows?: () => HTMLElement[];
}

export function createScrollFollow(options: ScrollFollowOptions = {}) {
  const now = options.now ?? (() => performance.now());
  const requestFrame = options.requestFrame ?? ((cb) => requestAnimationFrame(cb));
  const cancelFrame = options.cancelFrame ?? ((id) => cancelAnimationFrame(id));
  const reducedMotion = options.reducedMotion ?? (() => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false);

  const [following, setFollowing] = createSignal(true);
  const [nearEnd, setNearEnd] = createSignal(true);
  const [scrollable, setScrollable] = createSignal(false);
  const [active, setActive] = createSignal(0);
  let list: HTMLElement | null = null;
  let ownUntil = 0;
  /** Where the view last put the list itself, until a scroll event finds it elsewhere. */
  let ownTop: number | null = null;
  let animation: number | null = null;

  const metrics = () => ({ scrollTop: list!.scrollTop, scrollHeight: list!.scrollHeight, clientHeight: list!.clientHeight });

  function measure() {
    if (!list) return;
    const m = metrics();
    const near = isNearEnd(m);
    setNearEnd(near);
    setScrollable(isScrollable(m));
    const rows = options.anchorRows?.() ?? [];
    if (rows.length > 0) {
      const top = list.getBoundingClientRect().top;
      setActive(activeAnchor(rows.length, (i) => rows[i].getBoundingClientRect().top - top, m.clientHeight, near));
    }
  }

  function stopAnimation() {
    if (animation !== null) cancelFrame(animation);
    animation = null;
  }

  function setOwnScroll(ms: number) {
    ownUntil = Math.max(ownUntil, now() + ms);
  }

  /** Scrolls the list to `top` as the view's own move. */
  function scrollOwn(top: number, ms = 50) {
    setOwnScroll(ms);
    list!.scrollTop = top;
    ownTop = list!.scrollTop;
  }

  /** Puts the list at its end at once. */
  function jumpToEnd() {
    if (!list) return;
    stopAnimation();
    scrollOwn(list.scrollHeight);
    measure();
  }

  function smoothScrollTo(target: number, onDone?: () => void) {
    if (!list) return;
    stopAnimation();
    const from = list.scrollTop;
    const distance = target - from;
    if (reducedMotion() || Math.abs(distance) < 1) {
      scrollOwn(target);
      measure();
      onDone?.();
      return;
    }
    const duration = smoothScrollDuration(distance);
    const start = now();
    const step = () => {
      if (!list) return;
      const progress = Math.min(1, (now() - start) / duration);
      scrollOwn(from + distance * easeOutQuart(progress));
      if (progress < 1) animation = requestFrame(step);
      else {
        animation = null;
        measure();
        onDone?.();
      }
    };
    animation = requestFrame(step);
  }

  return {
    following,
    nearEnd,
    scrollable,
    active,
    setActive,
    measure,
    jumpToEnd,
    attach(element: HTMLElement) {
      list = element;
    },
    /** A scroll event of the list. */
    onScroll() {
      measure();
      if (list && list.scrollTop === ownTop) return;
      ownTop = null;
      if (animation === null && now() > ownUntil) setFollowing(nearEnd());
    },
    /** Wheel or touch input: the user takes over from a smooth scroll. */
    onUserInput() {
      if (animation !== null) {
        stopAnimation();
        ownUntil = 0;
      }
    },
    follow() {
      setFollowing(true);
    },
    /** Another task: stop, follow, and jump to the end once its messages have been drawn. */
    reset() {
      stopAnimation();
      setFollowing(true);
      setNearEnd(true);
      setScrollable(false);
      requestFrame(() => {
        if (!list) return;
        const m = metrics();
        // A list already at its end moves 1 px first, so that the jump produces a scroll event.
        if (m.scrollTop >= m.scrollHeight - m.clientHeight && m.scrollTop > 0) list.scrollTop = m.scrollTop - 1;
        jumpToEnd();
      });
    },
    /** The scroll-to-end button: follow again and glide to the end. */
    scrollToEndSmoothly() {
      if (!list) return;
      setFollowing(true);
      setOwnScroll(kOwnScrollWindowMs);
      smoothScrollTo(list.scrollHeight - list.clientHeight);
    },
    /** An anchor click: stop following and glide so the row lies 32 px below the top. */
    scrollToRow(row: HTMLElement) {
      if (!list) return;
      setFollowing(false);
      const offset = row.getBoundingClientRect().top - list.getBoundingClientRect().top + list.scrollTop;
      smoothScrollTo(anchorScrollTarget(offset, metrics()));
    },
    dispose() {
      stopAnimation();
      list = null;
    },
  };
}

export type ScrollFollow = ReturnType<typeof createScrollFollow>;
