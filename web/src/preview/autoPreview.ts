// Opening new artifacts by themselves: the first sight of a conversation only records what it
// already holds; later artifacts open as soon as their block is complete. A turn that ended while
// its conversation was not on screen opens its unseen artifacts when the conversation is next shown.

export interface ArtifactRef {
  /** "<message id>:<part id>:<block index>". */
  id: string;
  path: string;
  /** Whether the block comes after the conversation's last user message. */
  inLastTurn: boolean;
}

export function createAutoPreview(deps: { open: (conversation: string, paths: string[]) => void }) {
  const seen = new Map<string, Set<string>>();
  const endedOffScreen = new Set<string>();

  /** The shown conversation's artifacts, whenever its loaded messages change. */
  function observe(conversation: string, artifacts: readonly ArtifactRef[]) {
    let known = seen.get(conversation);
    const opening: string[] = [];
    if (!known) {
      known = new Set();
      seen.set(conversation, known);
      if (endedOffScreen.delete(conversation)) {
        for (const artifact of artifacts) if (artifact.inLastTurn) opening.push(artifact.path);
      }
    } else {
      endedOffScreen.delete(conversation);
      for (const artifact of artifacts) if (!known.has(artifact.id)) opening.push(artifact.path);
    }
    for (const artifact of artifacts) known.add(artifact.id);
    const paths = [...new Set(opening)];
    if (paths.length > 0) deps.open(conversation, paths);
  }

  /** A turn ended; remembered when its conversation is not the one on screen with its messages. */
  function turnEnded(conversation: string, shownWithMessages: boolean) {
    if (!shownWithMessages) endedOffScreen.add(conversation);
  }

  return {
    observe,
    turnEnded,
    forget(conversation: string) {
      seen.delete(conversation);
      endedOffScreen.delete(conversation);
    },
    reset() {
      seen.clear();
      endedOffScreen.clear();
    },
  };
}

export type AutoPreview = ReturnType<typeof createAutoPreview>;
