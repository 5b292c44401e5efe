import { describe, expect, it } from 'vitest';
import { agentErrorMessages, contentPolicyCodes, insufficientCreditCodes, mapAgentError } from '../src/model/agentErrors';
import * as t from '../src/texts';

describe('mapAgentError', () => {
  const cases = [
    { name: 'a bracketed code among other words', text: 'upstream said [ERR_20216] slow down', code: undefined, expected: { text: t.kErrTooFrequent, code: 'ERR_20216' } },
    { name: 'a bracketed code without an entry keeps the text and the code', text: 'odd [ERR_99999] failure', code: undefined, expected: { text: 'odd [ERR_99999] failure', code: 'ERR_99999' } },
    { name: 'a separate code wins over the text', text: 'anything [ERR_20216]', code: 'ERR_20805', expected: { text: t.kErrInsufficientCredits, code: 'ERR_20805' } },
    { name: 'the first of two bracketed codes decides', text: '[ERR_20703] then [ERR_20706]', code: undefined, expected: { text: t.kErrInputTooLong, code: 'ERR_20703' } },
    { name: 'no code at all', text: 'plain failure', code: undefined, expected: { text: 'plain failure' } },
    { name: 'a code name that only arrives separately', text: 'x', code: 'INSUFFICIENT_CREDITS', expected: { text: t.kErrInsufficientCredits, code: 'INSUFFICIENT_CREDITS' } },
    { name: 'an unbracketed code is not a code', text: 'ERR_20216 happened', code: undefined, expected: { text: 'ERR_20216 happened' } },
    { name: 'a code named like an object property keeps the text', text: 'm', code: 'constructor', expected: { text: 'm', code: 'constructor' } },
    { name: 'a code named __proto__ keeps the text', text: 'm', code: '__proto__', expected: { text: 'm', code: '__proto__' } },
    { name: 'a code named toString keeps the text', text: 'm', code: 'toString', expected: { text: 'm', code: 'toString' } },
  ];
  for (const c of cases) it(c.name, () => expect(mapAgentError(c.text, c.code)).toEqual(c.expected));
});

describe('the agent error table', () => {
  it('holds 47 codes, each of the service form, mapped to one of the 13 texts', () => {
    const codes = Object.keys(agentErrorMessages);
    expect(codes).toHaveLength(47);
    expect(new Set(Object.values(agentErrorMessages)).size).toBe(13);
    for (const code of codes) expect(code).toMatch(/^(ERR_\d{5}|INSUFFICIENT_CREDITS)$/);
  });

  it('keeps the special code sets inside the table with their texts', () => {
    for (const code of insufficientCreditCodes) expect(agentErrorMessages[code]).toBe(t.kErrInsufficientCredits);
    expect(agentErrorMessages.ERR_20706).toBe(t.kErrSensitiveContent);
    expect(agentErrorMessages.ERR_20223).toBe(t.kErrSecurityPolicy);
    expect([...contentPolicyCodes]).toEqual(['ERR_20706', 'ERR_20223']);
  });

  it('maps the whole busy range and nothing between its gaps', () => {
    const busy = Object.entries(agentErrorMessages).filter(([, text]) => text === t.kErrServerBusy).map(([code]) => code);
    expect(busy).toHaveLength(33);
    for (const gap of ['ERR_20211', 'ERR_20214', 'ERR_20223', 'ERR_20244']) expect(busy).not.toContain(gap);
  });
});
