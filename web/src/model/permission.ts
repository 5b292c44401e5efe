// The normalised record of one approval or question request of the agent.
import {
  kCommandExecutionTitle,
  kFileModificationTitle,
  kInputRequiredTitle,
  kProvideInputDescription,
} from '../texts';
import type { Question } from './message';
import { isObject, textOr } from './json';

export type RiskLevel = 'low' | 'medium' | 'high';

interface PermissionBase {
  id: string;
  sessionID: string;
  time: number;
  title: string;
}

export interface UserInputPermission extends PermissionBase {
  request_type: 'user_input';
  request: { conversationId: string; callId: string; questions: Question[] };
  description: string;
}

export interface ExecPermission extends PermissionBase {
  request_type: 'exec';
  callId: string;
  command: string[];
  cwd: string;
  reason: string | null;
  risk: { description: string; risk_level: RiskLevel } | null;
  parsedCmd: Record<string, unknown>[];
  permission: string;
}

export interface PatchPermission extends PermissionBase {
  request_type: 'patch';
  callId: string;
  fileChanges: Record<string, Record<string, unknown>>;
  reason: string | null;
  grantRoot: string | null;
  permission: string;
}

export type PendingPermission = UserInputPermission | ExecPermission | PatchPermission;

export interface AgentRequest {
  id: unknown;
  method: unknown;
  params: unknown;
}

export function normalizeQuestions(value: unknown): Question[] {
  if (!Array.isArray(value)) return [];
  const questions: Question[] = [];
  for (const raw of value) {
    if (!isObject(raw)) continue;
    const header = textOr(raw.header, '');
    const question = textOr(raw.question, '');
    if (!header && !question) continue;
    const options = Array.isArray(raw.options)
      ? raw.options
          .filter(isObject)
          .map((option) => ({ label: textOr(option.label, ''), description: textOr(option.description, '') }))
          .filter((option) => option.label !== '')
      : [];
    questions.push({ header, question, options, multi_select: raw.multi_select === true });
  }
  return questions;
}

function riskOf(value: unknown): ExecPermission['risk'] {
  if (!isObject(value)) return null;
  const level = value.risk_level;
  const risk_level: RiskLevel = level === 'low' || level === 'medium' || level === 'high' ? level : 'high';
  return { description: textOr(value.description, ''), risk_level };
}

function commandOf(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((element) => typeof element === 'string')) return [];
  return value as string[];
}

export function normalizePermission(request: AgentRequest, now: number): PendingPermission {
  const id = typeof request.id === 'string' ? request.id : String(request.id ?? '');
  const method = textOr(request.method, '');
  const params = isObject(request.params) ? request.params : {};

  if (method === 'requestUserInput') {
    const questions = normalizeQuestions(params.questions);
    const conversationId = textOr(params.conversationId, '');
    return {
      id,
      sessionID: conversationId,
      time: now,
      request_type: 'user_input',
      request: { conversationId, callId: textOr(params.callId, ''), questions },
      title: kInputRequiredTitle,
      description: questions[0]?.question || kProvideInputDescription,
    };
  }

  const sessionID = textOr(params.conversationId, textOr(params.sessionId, ''));
  const callId = textOr(params.callId, '');
  const reason = typeof params.reason === 'string' ? params.reason : null;

  if (method === 'execCommandApproval') {
    const command = commandOf(params.command);
    return {
      id,
      sessionID,
      time: now,
      request_type: 'exec',
      callId,
      command,
      cwd: textOr(params.cwd, ''),
      reason,
      risk: riskOf(params.risk),
      parsedCmd: Array.isArray(params.parsedCmd) ? params.parsedCmd.filter(isObject) : [],
      permission: command.length > 0 ? command.join(' ') : method,
      title: kCommandExecutionTitle,
    };
  }

  const fileChanges: Record<string, Record<string, unknown>> = {};
  if (isObject(params.fileChanges)) {
    for (const [path, change] of Object.entries(params.fileChanges)) {
      if (isObject(change)) fileChanges[path] = change;
    }
  }
  return {
    id,
    sessionID,
    time: now,
    request_type: 'patch',
    callId,
    fileChanges,
    reason,
    grantRoot: typeof params.grantRoot === 'string' ? params.grantRoot : null,
    permission: method,
    title: kFileModificationTitle,
  };
}
