// The service's client configuration: the minimum client version the version gate enforces.
import { singleFlight, type ServiceClient } from '../client/serviceClient';
import { isObject } from '../model/json';

export const kClientConfigTimeoutMs = 2_000;

/** GET /client/config without token, aborted after 2 s; concurrent calls share one request. */
export function createClientConfigFetcher(service: Pick<ServiceClient, 'apiGet'>) {
  return singleFlight(async () => {
    const answer = await service.apiGet<unknown>('/client/config', null, { timeoutMs: kClientConfigTimeoutMs, skipAutoLogout: true });
    const raw = isObject(answer) ? answer.min_version : undefined;
    const minVersion = typeof raw === 'string' && raw.trim() !== '' ? raw.trim() : null;
    return { minVersion };
  });
}
