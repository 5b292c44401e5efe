// The health check run before a task is loaded: two tries, each limited to 3 s.
import type { VestomarHealth } from '../bridge/commands';
import { kHealthBusy, kHealthCheckFailed, kHealthDisconnected } from '../texts';
import { TimeoutError, unwrapResult, withTimeout, type ClientResult } from './result';
import { kHealthCheckFailedLog } from '../logTexts';

export type Health = VestomarHealth;

export const kHealthTimeoutMs = 3000;
const kHealthTries = 2;

export type HealthOutcome = 'healthy' | 'not current';

export async function checkHealth(
  health: () => Promise<ClientResult<Health>>,
  isCurrent: () => boolean,
): Promise<HealthOutcome> {
  for (let attempt = 1; attempt <= kHealthTries; attempt += 1) {
    if (!isCurrent()) return 'not current';
    let answer: Health;
    try {
      answer = await withTimeout(health().then(unwrapResult), kHealthTimeoutMs, 'health');
    } catch (error) {
      console.warn(kHealthCheckFailedLog, { attempt, error });
      if (!(error instanceof TimeoutError)) {
        if (!isCurrent()) return 'not current';
        throw new Error(kHealthCheckFailed);
      }
      answer = { healthy: false, version: 'vestomar-native', reason: 'busy' };
    }
    if (!isCurrent()) return 'not current';
    if (answer.healthy) return 'healthy';
    if (answer.reason === 'busy') continue;
    throw new Error(answer.reason === 'error' ? kHealthCheckFailed : kHealthDisconnected);
  }
  throw new Error(kHealthBusy);
}
