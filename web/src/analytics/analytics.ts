// Usage reporting as the stores see it. The tracker itself (event catalog, common properties, the
// wire format) is filled in by the analytics module; until then reports go nowhere.
import type { MessagePart, Todo } from '../model/message';

export type TrackEvent = (key: string, properties?: Record<string, unknown>) => void;

export type ExecutionOutcome = 'success' | 'failed' | 'aborted';

/** Follows one task's round from its start to its end, for the execution reports. */
export interface ExecutionAnalytics {
  start(sessionId: string, turnId?: string): void;
  tool(sessionId: string, part: MessagePart, turnId?: string): void;
  plan(sessionId: string, todos: Todo[]): void;
  finish(sessionId: string, outcome: ExecutionOutcome, error?: string, turnId?: string): void;
}

export const trackEvent: TrackEvent = () => {};

/** Reports a page view of the interface, with where it came from. */
export const trackPageView = (_source: string): void => {};

export const silentExecutionAnalytics: ExecutionAnalytics = {
  start() {},
  tool() {},
  plan() {},
  finish() {},
};
