// Undo and redo of the editor. Runs of typing or of deleting within a second become one step.
import type { PromptNode } from './nodes';

export interface Snapshot {
  nodes: PromptNode[];
  caret: number | null;
}

export type EditKind = 'typing' | 'deleting' | undefined;

export const kUndoMergeMs = 1000;
export const kUndoLimit = 100;

export function createUndoHistory(now: () => number = Date.now) {
  let undo: Snapshot[] = [];
  let redo: Snapshot[] = [];
  let run: { kind: EditKind; at: number } | null = null;

  const pushLimited = (stack: Snapshot[], snapshot: Snapshot) => {
    stack.push(snapshot);
    if (stack.length > kUndoLimit) stack.shift();
  };

  /** Pops a snapshot from one stack, keeping the current state on the other. */
  const step = (from: Snapshot[], to: Snapshot[], current: Snapshot): Snapshot | null => {
    run = null;
    const snapshot = from.pop();
    if (!snapshot) return null;
    pushLimited(to, current);
    return snapshot;
  };

  return {
    /** Call before an edit with the state it changes. */
    record(snapshot: Snapshot, kind?: EditKind) {
      const at = now();
      if (kind !== undefined && run && run.kind === kind && at - run.at <= kUndoMergeMs) {
        run.at = at;
        return;
      }
      pushLimited(undo, snapshot);
      redo = [];
      run = kind !== undefined ? { kind, at } : null;
    },
    /** Ends the current run of typing or deleting (caret keys, clicks). */
    breakRun() {
      run = null;
    },
    undo: (current: Snapshot) => step(undo, redo, current),
    redo: (current: Snapshot) => step(redo, undo, current),
    clear() {
      undo = [];
      redo = [];
      run = null;
    },
    get depth() {
      return undo.length;
    },
  };
}

export type UndoHistory = ReturnType<typeof createUndoHistory>;
