// An unbounded queue read by one consumer as an asynchronous sequence; arrival order is kept.

export interface EventQueue<T> extends AsyncIterable<T> {
  push(item: T): void;
  /** Ends the sequence: a waiting reader gets the end at once, queued items are dropped. */
  close(): void;
  readonly closed: boolean;
}

export function createEventQueue<T>(onClose: () => void = () => {}): EventQueue<T> {
  const items: T[] = [];
  let waiting: ((result: IteratorResult<T>) => void) | null = null;
  let done = false;

  const close = () => {
    if (done) return;
    done = true;
    items.length = 0;
    const reader = waiting;
    waiting = null;
    reader?.({ value: undefined, done: true });
    onClose();
  };

  return {
    get closed() {
      return done;
    },
    push(item) {
      if (done) return;
      if (waiting) {
        const reader = waiting;
        waiting = null;
        reader({ value: item, done: false });
      } else {
        items.push(item);
      }
    },
    close,
    [Symbol.asyncIterator](): AsyncIterator<T> {
      return {
        next(): Promise<IteratorResult<T>> {
          if (done) return Promise.resolve({ value: undefined, done: true });
          if (items.length > 0) return Promise.resolve({ value: items.shift() as T, done: false });
          return new Promise((resolve) => {
            waiting = resolve;
          });
        },
        return(): Promise<IteratorResult<T>> {
          close();
          return Promise.resolve({ value: undefined, done: true });
        },
      };
    },
  };
}
