// A cache of highlighted code bounded by the characters it holds (keys and values together).
// Insertion order is age: adding drops an older entry of the same key, then the oldest entries
// until the new one fits; an entry larger than the whole cache is not kept.
export class HighlightCache {
  private readonly entries = new Map<string, string>();
  private used = 0;

  constructor(readonly capacity: number) {}

  get size(): number {
    return this.used;
  }

  get(key: string): string | undefined {
    return this.entries.get(key);
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }

  set(key: string, value: string): void {
    this.delete(key);
    const cost = key.length + value.length;
    if (cost > this.capacity) return;
    for (const [oldest, held] of this.entries) {
      if (this.used + cost <= this.capacity) break;
      this.entries.delete(oldest);
      this.used -= oldest.length + held.length;
    }
    this.entries.set(key, value);
    this.used += cost;
  }

  private delete(key: string) {
    const held = this.entries.get(key);
    if (held === undefined) return;
    this.entries.delete(key);
    this.used -= key.length + held.length;
  }
}

/** The key of one highlighted block. */
export const highlightKey = (language: string, code: string) => `${language}\u0000${code}`;
