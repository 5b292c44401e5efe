// The session store's event loop: while a client exists its event stream is read, one event at a
// time in arrival order, and each event is handed to the part of the store it concerns. A new
// client or the store's end stops the loop.
import { createEffect, on, onCleanup } from 'solid-js';
import type { ExecutionAnalytics, TrackEvent } from '../../analytics/analytics';
import type { Client } from '../../client/client';
import { errorMessage, unwrapResult } from '../../client/result';
import { contentPolicyCodes } from '../../model/agentErrors';
import { isObject } from '../../model/json';
import * as t from '../../texts';
import type { InterfaceEvent } from '../../translate/events';
import type { PendingRequests } from './pendingRequests';
import type { Selection } from './selection';
import type { SessionList } from './sessionList';
import type { Notify, RunStatus, SessionShared } from './shared';

/** Idle errors that only tell of a reconnect; they are not shown in the conversation. */
const idleErrorSkips = ['Reconnecting', 'CLI process exited'];

export interface SessionEventDeps {
  list: SessionList;
  selection: Selection;
  requests: PendingRequests;
  selectedSessionId: () => string | null;
  setSelectedSessionId: (id: string | null) => void;
  onSessionDeleted?: (id: string) => void;
  notify: Notify;
  track: TrackEvent;
  execution: ExecutionAnalytics;
}

/** An event as the stream gives it: the event itself or wrapped in a `payload`. */
function normalizeEvent(raw: unknown): InterfaceEvent | null {
  if (!isObject(raw)) return null;
  if (typeof raw.type === 'string') return { type: raw.type, properties: raw.properties ?? {} } as InterfaceEvent;
  if (isObject(raw.payload) && typeof raw.payload.type === 'string') {
    return { type: raw.payload.type, properties: raw.payload.properties ?? {} } as InterfaceEvent;
  }
  return null;
}

export function startSessionEvents(shared: SessionShared, deps: SessionEventDeps) {
  const { client, now, setError } = shared;
  const { list, selection, requests, execution } = deps;
  let onSessionIdle: (sessionId: string) => void = () => {};

  async function handle(event: InterfaceEvent): Promise<void> {
    switch (event.type) {
      case 'session.status': {
        const { sessionID, status, turnID } = event.properties;
        const next: RunStatus = status.type === 'busy' ? 'running' : status.type === 'retry' ? 'retry' : 'idle';
        list.setStatus(sessionID, next);
        if (next === 'running') execution.start(sessionID, turnID);
        return;
      }
      case 'session.aborted': {
        const { sessionID, turnID } = event.properties;
        execution.finish(sessionID, 'aborted', undefined, turnID);
        list.setStatus(sessionID, 'idle');
        onSessionIdle(sessionID);
        deps.notify(t.kNotificationTitle, t.kNotificationRoundAborted, sessionID);
        return;
      }
      case 'session.idle': {
        const { sessionID, error, errorCode, turnID } = event.properties;
        const failed = typeof error === 'string' && error !== '';
        if (failed && selection.isSelected(sessionID) && !idleErrorSkips.some((prefix) => error.startsWith(prefix))) {
          selection.addErrorPart(sessionID, error, errorCode);
        }
        if (errorCode && contentPolicyCodes.has(errorCode)) deps.track('sensitive_content_blocked', { session_id: sessionID, error_code: errorCode });
        execution.finish(sessionID, failed ? 'failed' : 'success', failed ? errorCode : undefined, turnID);
        list.touchSession(sessionID, (s) => ({ ...s, time: { ...s.time, updated: now() } }));
        list.setStatus(sessionID, 'idle');
        onSessionIdle(sessionID);
        if (requests.pendingPermissions().some((r) => r.sessionID === sessionID)) await requests.refreshPendingPermissions();
        deps.notify(t.kNotificationTitle, failed ? t.kNotificationRoundFailed : t.kNotificationRoundDone, sessionID);
        return;
      }
      case 'session.deleted': {
        const { sessionID } = event.properties;
        list.setSessions((tasks) => tasks.filter((s) => s.id !== sessionID));
        if (deps.selectedSessionId() === sessionID) deps.setSelectedSessionId(null);
        deps.onSessionDeleted?.(sessionID);
        return;
      }
      case 'message.updated': {
        const { info } = event.properties;
        if (info.sessionID) {
          const moment = now();
          list.touchSession(info.sessionID, (s) => ({
            ...s,
            time: { ...s.time, updated: moment },
            lastUserMessageAt:
              info.role === 'user' && (s.lastUserMessageAt === null || info.time.created > s.lastUserMessageAt)
                ? info.time.created
                : s.lastUserMessageAt,
          }));
        }
        selection.applyToSelected(info.sessionID, event);
        return;
      }
      case 'message.part.updated': {
        const { part, turnID } = event.properties;
        if (part.type === 'tool') execution.tool(part.sessionID, part, turnID);
        selection.applyToSelected(part.sessionID, event);
        return;
      }
      case 'message.part.removed':
        selection.applyToSelected(event.properties.sessionID, event);
        return;
      case 'todo.updated': {
        const { sessionID, todos } = event.properties;
        if (!selection.isSelected(sessionID)) return;
        selection.setTodos(todos);
        execution.plan(sessionID, todos);
        return;
      }
      case 'permission.asked':
        await requests.refreshPendingPermissions().catch(() => {});
        deps.notify(t.kNotificationApprovalTitle, t.kNotificationApprovalBody, event.properties.request.sessionID);
        return;
    }
  }

  async function runEventLoop(current: Client, signal: AbortSignal) {
    try {
      const { stream } = unwrapResult(await current.event.subscribe(undefined, { signal }));
      for await (const raw of stream) {
        if (signal.aborted || shared.disposed()) break;
        const event = normalizeEvent(raw);
        if (!event) continue;
        // One event that cannot be applied must not end the stream for the rest of the connection.
        try {
          await handle(event);
        } catch (error) {
          console.error(`session event ${event.type} not applied:`, error);
        }
      }
    } catch (error) {
      const text = errorMessage(error);
      if (signal.aborted || shared.disposed() || /abort/i.test(text)) return;
      setError(text);
    }
  }

  createEffect(
    on(client, (current) => {
      if (!current) return;
      const controller = new AbortController();
      onCleanup(() => controller.abort());
      void runEventLoop(current, controller.signal);
    }),
  );

  return {
    /** Called when a task's round ends (done, failed or stopped). */
    setOnSessionIdle(callback: ((sessionId: string) => void) | null) {
      onSessionIdle = callback ?? (() => {});
    },
  };
}
