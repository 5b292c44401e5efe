// Tracks pictures the agent looked at: a "view_image" call, its output "attached local image path",
// then a user message that holds only the images. Those images belong to the assistant's answer.
import { isObject } from '../model/json';
import { classifyResponseItem } from './readings';

export interface ViewedImages {
  callId: string;
  urls: string[];
}

const imageElementTypes = new Set(['input_image', 'image']);
const openingTag = /^<image(?: name=\[Image #\d+\])?>$/;

function imageUrl(element: unknown): string | undefined {
  if (!isObject(element) || !imageElementTypes.has(element.type as string)) return undefined;
  const url = typeof element.image_url === 'string' ? element.image_url : element.url;
  return typeof url === 'string' ? url : undefined;
}

const textOf = (element: unknown) =>
  isObject(element) && (element.type === 'input_text' || element.type === 'text') && typeof element.text === 'string'
    ? element.text
    : undefined;

/** The image URLs when the content is a list made only of images, else null. */
export function imageOnlyContent(content: unknown): string[] | null {
  if (!Array.isArray(content) || content.length === 0) return null;
  const urls: string[] = [];
  for (let i = 0; i < content.length; ) {
    const direct = imageUrl(content[i]);
    if (direct !== undefined) {
      urls.push(direct);
      i += 1;
      continue;
    }
    const open = textOf(content[i]);
    const wrapped = imageUrl(content[i + 1]);
    if (open !== undefined && openingTag.test(open) && wrapped !== undefined && textOf(content[i + 2]) === '</image>') {
      urls.push(wrapped);
      i += 3;
      continue;
    }
    return null;
  }
  return urls;
}

const clearingEvents = new Set(['task_started', 'task_complete', 'turn_aborted', 'user_message', 'error']);
const viewedMarker = 'attached local image path';

export class ImageViewTracker {
  private callIds = new Set<string>();
  private candidate: string | null = null;

  reset() {
    this.callIds.clear();
    this.candidate = null;
  }

  /** Sees an agent event (not a response item). */
  observeEvent(type: string, event: Record<string, unknown>): void {
    if (clearingEvents.has(type)) {
      this.reset();
    } else if (type === 'view_image_tool_call') {
      const callId = typeof event.call_id === 'string' ? event.call_id : typeof event.id === 'string' ? event.id : undefined;
      if (callId) this.callIds.add(callId);
    } else if (type === 'agent_message') {
      this.candidate = null;
    }
  }

  /** Sees a response item; reports the viewed images when this item delivers them. */
  observeItem(raw: unknown): ViewedImages | null {
    const taken = this.candidate;
    this.candidate = null;
    const item = classifyResponseItem(raw);
    if (!item) return null;
    if (item.kind === 'functionCall' && item.name === 'view_image') {
      if (item.callId) this.callIds.add(item.callId);
      return null;
    }
    if (item.kind === 'functionOutput' && item.callId && this.callIds.has(item.callId) && item.outputText.trim() === viewedMarker) {
      this.candidate = item.callId;
      return null;
    }
    if (taken !== null && item.kind === 'message' && item.role === 'user') {
      const urls = imageOnlyContent(item.content);
      if (urls) return { callId: taken, urls };
    }
    return null;
  }
}
