// Agent failures often carry a service error code; the user sees a fixed text chosen by the code.
import * as t from '../texts';

const rows: [string, string[]][] = [
  [t.kErrInsufficientCredits, ['INSUFFICIENT_CREDITS', 'ERR_20801', 'ERR_20805']],
  [
    t.kErrServerBusy,
    [
      'ERR_20204', 'ERR_20205', 'ERR_20206', 'ERR_20207', 'ERR_20208', 'ERR_20209', 'ERR_20210', 'ERR_20212',
      'ERR_20213', 'ERR_20221', 'ERR_20222', 'ERR_20224', 'ERR_20225', 'ERR_20226', 'ERR_20227', 'ERR_20228',
      'ERR_20229', 'ERR_20230', 'ERR_20231', 'ERR_20232', 'ERR_20233', 'ERR_20234', 'ERR_20235', 'ERR_20236',
      'ERR_20237', 'ERR_20238', 'ERR_20239', 'ERR_20240', 'ERR_20241', 'ERR_20242', 'ERR_20243', 'ERR_20804',
      'ERR_20806',
    ],
  ],
  [t.kErrNoAccess, ['ERR_20203']],
  [t.kErrRequestTooLarge, ['ERR_20202']],
  [t.kErrUnsupportedApi, ['ERR_20211']],
  [t.kErrFormatConversion, ['ERR_20214']],
  [t.kErrInvalidBody, ['ERR_20215']],
  [t.kErrTooFrequent, ['ERR_20216']],
  [t.kErrSecurityPolicy, ['ERR_20223']],
  [t.kErrSystemLoaded, ['ERR_20244']],
  [t.kErrKeyExpired, ['ERR_20301']],
  [t.kErrInputTooLong, ['ERR_20703']],
  [t.kErrSensitiveContent, ['ERR_20706']],
];

/** Error code → the text shown instead of the agent's message. */
export const agentErrorMessages: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(rows.flatMap(([message, codes]) => codes.map((code) => [code, message]))),
);

export const insufficientCreditCodes: ReadonlySet<string> = new Set(['INSUFFICIENT_CREDITS', 'ERR_20801', 'ERR_20805']);
export const contentPolicyCodes: ReadonlySet<string> = new Set(['ERR_20706', 'ERR_20223']);

const bracketedCode = /\[(ERR_\d+)\]/;

export interface MappedAgentError {
  text: string;
  code?: string;
}

/** The given code, else the first bracketed "[ERR_<digits>]" in the text, picks the shown text. */
export function mapAgentError(text: string, code?: string | null): MappedAgentError {
  const found = code || bracketedCode.exec(text)?.[1];
  if (!found) return { text };
  // Own entries only: a code such as "constructor" must not reach the object's prototype.
  const known = Object.hasOwn(agentErrorMessages, found) ? agentErrorMessages[found] : undefined;
  return { text: known ?? text, code: found };
}
