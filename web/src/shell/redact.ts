// Texts made from values of unknown shape must never carry secrets: keys that name tokens,
// credentials or cookies are replaced before the text is shown or logged.

const secretKeyParts = ['api_key', 'apikey', 'access_token', 'refresh_token', 'token', 'authorization', 'cookie', 'secret', 'password'];

export function isSecretKey(key: string): boolean {
  const lower = key.toLowerCase();
  return lower === 'reasoningencryptedcontent' || secretKeyParts.some((part) => lower.includes(part));
}

export const kRedacted = '[redacted]';
export const kCircular = '<circular>';
export const kUnserializable = '<unserializable>';

/** A copy fit for JSON: secrets replaced, an object met again on its own ancestor path marked. */
export function redactValue(value: unknown, ancestors: object[] = []): unknown {
  let current = value;
  if (current !== null && typeof current === 'object' && typeof (current as { toJSON?: unknown }).toJSON === 'function') {
    current = (current as { toJSON: () => unknown }).toJSON();
  }
  if (current === null || typeof current !== 'object') return current;
  if (ancestors.includes(current)) return kCircular;
  ancestors.push(current);
  try {
    if (Array.isArray(current)) return current.map((element) => redactValue(element, ancestors));
    const copy: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(current)) copy[key] = isSecretKey(key) ? kRedacted : redactValue(inner, ancestors);
    return copy;
  } finally {
    ancestors.pop();
  }
}

/** The shown text of a failure: an error's message; a text as it is; anything else redacted JSON. */
export function redactedErrorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  try {
    const text = JSON.stringify(redactValue(failure), null, 2);
    return typeof text === 'string' ? text : kUnserializable;
  } catch {
    return kUnserializable;
  }
}
