// The expert catalog as the service sends it (GET /experts), checked as a whole and mapped to the
// back end's expert record. One bad entry refuses the whole catalog: the back end installs the
// experts' Skills from it, and a half-accepted catalog would silently drop experts on disk.
//
// Lengths count UTF-16 code units of the untrimmed text (what `String.length` gives); the back end
// accepts at least these limits.
import type { Expert } from '../bridge/commands';
import * as t from '../texts';

export interface ExpertCatalog {
  schema_version: 1;
  experts: Expert[];
}

export const kExpertIdPattern = /^[a-z0-9][a-z0-9-]{0,63}$/;
const kVersionPattern = /^[a-zA-Z0-9][a-zA-Z0-9._-]{0,63}$/;

export const kCatalogLimits = {
  experts: 128,
  name: 64,
  version: 64,
  displayName: 256,
  description: 8192,
  roleInstructions: 131_072,
  tags: 16,
  tag: 256,
  promptExamples: 20,
  promptExample: 8192,
  skillPackages: 64,
} as const;

/** A refused catalog: its message is one of the two catalog texts. */
export class CatalogError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CatalogError';
  }
}

type Entry = Record<string, unknown>;

const isRecord = (value: unknown): value is Entry => typeof value === 'object' && value !== null && !Array.isArray(value);

function nonBlank(value: unknown, max: number): value is string {
  return typeof value === 'string' && value.trim() !== '' && value.length <= max;
}

/** An https address with a host name, no user name or password and no fragment (not even an empty one). */
export function isHttpsUrl(text: string): boolean {
  if (text.includes('#')) return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '' && url.hash === '';
}

function stringList(value: unknown, maxItems: number, check: (item: string) => boolean): value is string[] {
  return Array.isArray(value) && value.length <= maxItems && value.every((item) => typeof item === 'string' && check(item));
}

function validEntry(entry: unknown): entry is Entry {
  if (!isRecord(entry)) return false;
  const L = kCatalogLimits;
  const { id, name, version, display_name, description, role_instructions, icon_url, tags, prompt_examples, skill_package_urls } = entry;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id <= 0) return false;
  if (typeof name !== 'string' || name.length > L.name || !kExpertIdPattern.test(name)) return false;
  if (!nonBlank(version, L.version) || !kVersionPattern.test(version)) return false;
  if (!nonBlank(display_name, L.displayName)) return false;
  if (!nonBlank(description, L.description)) return false;
  if (!nonBlank(role_instructions, L.roleInstructions)) return false;
  if (typeof icon_url !== 'string' || (icon_url !== '' && !isHttpsUrl(icon_url))) return false;
  if (!stringList(tags, L.tags, (tag) => nonBlank(tag, L.tag))) return false;
  if (!stringList(prompt_examples, L.promptExamples, (text) => nonBlank(text, L.promptExample))) return false;
  if (!stringList(skill_package_urls, L.skillPackages, isHttpsUrl)) return false;
  return new Set(skill_package_urls).size === skill_package_urls.length;
}

/** Checks the service's answer and maps it to expert records in catalog order; throws `CatalogError`. */
export function validateCatalog(response: unknown): ExpertCatalog {
  if (!isRecord(response) || !Array.isArray(response.experts) || response.experts.length > kCatalogLimits.experts) {
    throw new CatalogError(t.kCatalogShapeUnsupported);
  }
  const seen = new Set<string>();
  const experts: Expert[] = [];
  for (const entry of response.experts) {
    if (!validEntry(entry) || seen.has(entry.name as string)) throw new CatalogError(t.kCatalogEntryInvalid);
    seen.add(entry.name as string);
    experts.push({
      id: entry.name as string,
      name: entry.display_name as string,
      version: entry.version as string,
      icon_url: entry.icon_url as string,
      description: entry.description as string,
      role_instructions: entry.role_instructions as string,
      tags: [...(entry.tags as string[])],
      example_prompts: (entry.prompt_examples as string[]).map((text, index) => ({ id: `prompt-${index}`, text })),
      skill_package_urls: [...(entry.skill_package_urls as string[])],
    });
  }
  return { schema_version: 1, experts };
}
