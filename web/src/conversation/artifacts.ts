// Deliverable files reach the conversation as three-line fenced blocks in the assistant's text:
//   ```dravnel-output-artifact
//   /path/to/file
//   ```
// These helpers find them, split the text around them and, while the text still streams, hide a
// block that is only partly written so that its raw lines never flash on screen.
import { untrack } from 'solid-js';
import { createEditFollower, messageEdits } from '../model/message';

export const kArtifactFence = '```dravnel-output-artifact';

const openingLine = /^```dravnel-output-artifact[ \t]*$/i;
const closingLine = /^```[ \t]*$/;

const isOpening = (line: string) => openingLine.test(line);
const isClosing = (line: string) => closingLine.test(line);
const isPathLine = (line: string | undefined) => line !== undefined && line.trim() !== '' && !line.includes('```');

/** Whether `lines[at]` starts a complete block (opening, path, closing). */
const completeBlockAt = (lines: readonly string[], at: number) =>
  isOpening(lines[at]) && isPathLine(lines[at + 1]) && lines[at + 2] !== undefined && isClosing(lines[at + 2]);

/** The last opening line among the last four of `lines`, or -1. */
function lastOpeningNearEnd(lines: readonly string[]): number {
  for (let i = lines.length - 1; i >= Math.max(0, lines.length - 4); i -= 1) if (isOpening(lines[i])) return i;
  return -1;
}

/**
 * The text to show while it streams. A finished block near the end is kept (so its card shows as
 * soon as the closing line arrives, although "```" is also the start of an opening line); an
 * opening line followed by at most its path is cut away with what follows; a last line that may
 * become an opening line is cut.
 */
export function hidePartialArtifactFence(text: string): string {
  const lines = text.split('\n');
  const opening = lastOpeningNearEnd(lines);
  if (opening >= 0 && completeBlockAt(lines, opening)) return text;

  const last = lines[lines.length - 1];
  const partialLast = last.startsWith('`') && kArtifactFence.toLowerCase().startsWith(last.toLowerCase());
  const base = partialLast ? lines.slice(0, -1) : lines;
  const at = lastOpeningNearEnd(base);
  if (at >= 0) {
    const following = base.slice(at + 1);
    if (following.some(isClosing)) return text;
    if (following.length <= 1 && !following.some((line) => line.includes('```'))) return lines.slice(0, at).join('\n');
    return text;
  }
  return partialLast ? base.join('\n') : text;
}

export type Segment = { kind: 'markdown'; text: string } | { kind: 'artifact'; path: string };

/** Markdown between complete artifact blocks; blank Markdown segments are dropped. */
export function splitArtifactSegments(text: string): Segment[] {
  if (!text.includes('```')) return text ? [{ kind: 'markdown', text }] : [];
  const lines = text.split('\n');
  const segments: Segment[] = [];
  let pending: string[] = [];
  const flush = () => {
    const chunk = pending.join('\n');
    if (chunk.trim() !== '') segments.push({ kind: 'markdown', text: chunk });
    pending = [];
  };
  for (let i = 0; i < lines.length; ) {
    if (completeBlockAt(lines, i)) {
      flush();
      segments.push({ kind: 'artifact', path: lines[i + 1].trim() });
      i += 3;
    } else {
      pending.push(lines[i]);
      i += 1;
    }
  }
  flush();
  return segments;
}

/** The id of the n-th artifact block of a part, as the previews know it. */
export const artifactId = (messageId: string, partId: string, n: number) => `${messageId}:${partId}:${n}`;

/** A path the desktop can stat: "/..." or a drive letter, a colon and a slash. */
export const isAbsoluteArtifactPath = (path: string) => path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);

/** The last segment of a path. */
export const baseName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export interface ConversationArtifact {
  /** "<message id>:<part id>:<block index>". */
  id: string;
  path: string;
  /** Whether the block comes after the conversation's last user message. */
  inLastTurn: boolean;
}

type ArtifactSource = { info: { id: string; role: string }; parts: readonly { id: string; type: string }[] };

/** The paths of each text part's complete blocks, kept per part object (a streamed increment makes a new one). */
const pathsByPart = new WeakMap<object, string[]>();

function partPaths(part: { type: string }): string[] {
  let paths = pathsByPart.get(part);
  if (!paths) {
    const text = (part as { text?: unknown }).text;
    paths = typeof text === 'string' && text.includes('```')
      ? splitArtifactSegments(text).flatMap((s) => (s.kind === 'artifact' ? [s.path] : []))
      : [];
    pathsByPart.set(part, paths);
  }
  return paths;
}

/** One message's artifacts, kept per parts list (an edit of the message's parts makes a new one). */
const artifactsByMessage = new WeakMap<object, { inLastTurn: boolean; found: ConversationArtifact[] }>();

function messageArtifacts(message: ArtifactSource, inLastTurn: boolean): ConversationArtifact[] {
  if (message.info.role !== 'assistant') return [];
  const kept = artifactsByMessage.get(message.parts);
  if (kept && kept.inLastTurn === inLastTurn) return kept.found;
  const found: ConversationArtifact[] = [];
  for (const part of message.parts) {
    if (part.type !== 'text') continue;
    partPaths(part).forEach((path, n) => found.push({ id: artifactId(message.info.id, part.id, n), path, inLastTurn }));
  }
  artifactsByMessage.set(message.parts, { inLastTurn, found });
  return found;
}

const lastUserIndex = (messages: readonly ArtifactSource[]) => {
  let at = messages.length - 1;
  while (at >= 0 && messages[at].info.role !== 'user') at -= 1;
  return at;
};

function collect(messages: readonly ArtifactSource[], from: number, to: number, inLastTurn: boolean): ConversationArtifact[] {
  const found: ConversationArtifact[] = [];
  for (let i = from; i < to; i += 1) for (const artifact of messageArtifacts(messages[i], inLastTurn)) found.push(artifact);
  return found;
}

const sameArtifacts = (a: readonly ConversationArtifact[], b: readonly ConversationArtifact[]) =>
  a.length === b.length && a.every((x, i) => x.id === b[i].id && x.path === b[i].path && x.inLastTurn === b[i].inLastTurn);

/** Every complete artifact block of the assistant's texts, in order. */
export function conversationArtifacts(messages: readonly ArtifactSource[]): ConversationArtifact[] {
  const lastUser = lastUserIndex(messages);
  return [...collect(messages, 0, lastUser + 1, false), ...collect(messages, lastUser + 1, messages.length, true)];
}

/**
 * `conversationArtifacts` for a list that changes one message at a time, as a streamed answer
 * does. The rounds before the last user message are collected again only when an edit touched
 * one of them, and the previous result is returned while the artifacts stay the same, so an
 * increment of the answer neither reads the older messages nor wakes the readers. Called in a
 * computation, it follows the list and the edits made inside its messages (not each message).
 */
export function createConversationArtifacts(): (messages: readonly ArtifactSource[]) => ConversationArtifact[] {
  const editedSince = createEditFollower();
  let settledEnd = -1;
  let settled: ConversationArtifact[] = [];
  let live: ConversationArtifact[] = [];
  let result: ConversationArtifact[] = [];
  return (messages) => {
    messageEdits();
    return untrack(() => {
      const end = lastUserIndex(messages) + 1;
      const edited = editedSince(messages);
      if (edited === -1) return result;
      const onlyLiveEdited = edited !== undefined && edited >= end && end === settledEnd;
      let changed = false;
      if (!onlyLiveEdited) {
        settledEnd = end;
        const next = collect(messages, 0, end, false);
        if (!sameArtifacts(next, settled)) [settled, changed] = [next, true];
      }
      const nextLive = collect(messages, end, messages.length, true);
      if (!sameArtifacts(nextLive, live)) [live, changed] = [nextLive, true];
      if (changed) result = [...settled, ...live];
      return result;
    });
  };
}
