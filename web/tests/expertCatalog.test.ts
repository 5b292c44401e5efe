import { describe, expect, it } from 'vitest';
import { CatalogError, validateCatalog } from '../src/experts/catalog';
import * as t from '../src/texts';
import { catalogEntry } from './support/experts';

const baseline = () => catalogEntry('ppt-designer');
const refusal = (response: unknown) => {
  try {
    validateCatalog(response);
    return 'accepted';
  } catch (failure) {
    expect(failure).toBeInstanceOf(CatalogError);
    return (failure as Error).message;
  }
};
const many = (n: number) => Array.from({ length: n }, (_, i) => catalogEntry(`e${i}`, { id: i + 1 }));
// "𝔸" is one character but two UTF-16 code units.
const surrogateText = (units: number) => 'a'.repeat(units - 2) + '𝔸';

describe('the expert catalog check', () => {
  it.each<[string, unknown, string]>([
    ['a valid entry', { experts: [baseline()] }, 'accepted'],
    ['128 entries', { experts: many(128) }, 'accepted'],
    ['an empty icon address', { experts: [catalogEntry('a', { icon_url: '' })] }, 'accepted'],
    ['an https icon', { experts: [catalogEntry('a', { icon_url: 'https://cdn.example.cn/a.png' })] }, 'accepted'],
    ['a name of 64 characters', { experts: [catalogEntry('a'.repeat(64))] }, 'accepted'],
    ['a display name of 256 units ending in a surrogate pair', { experts: [catalogEntry('a', { display_name: surrogateText(256) })] }, 'accepted'],
    ['not an object', [baseline()], t.kCatalogShapeUnsupported],
    ['no experts array', { experts: {} }, t.kCatalogShapeUnsupported],
    ['129 entries', { experts: many(129) }, t.kCatalogShapeUnsupported],
    ['an entry that is no object', { experts: ['x'] }, t.kCatalogEntryInvalid],
    ['a duplicate name', { experts: [baseline(), baseline()] }, t.kCatalogEntryInvalid],
    ['a name of 65 characters', { experts: [catalogEntry('a'.repeat(65))] }, t.kCatalogEntryInvalid],
    ['an upper-case name', { experts: [catalogEntry('PPT')] }, t.kCatalogEntryInvalid],
    ['a zero id', { experts: [catalogEntry('a', { id: 0 })] }, t.kCatalogEntryInvalid],
    ['a display name of 257 units through a surrogate pair', { experts: [catalogEntry('a', { display_name: surrogateText(257) })] }, t.kCatalogEntryInvalid],
    ['a blank display name', { experts: [catalogEntry('a', { display_name: ' \n ' })] }, t.kCatalogEntryInvalid],
    ['a bad version', { experts: [catalogEntry('a', { version: '.1' })] }, t.kCatalogEntryInvalid],
    ['an http icon', { experts: [catalogEntry('a', { icon_url: 'http://cdn.example.cn/a.png' })] }, t.kCatalogEntryInvalid],
    ['a skill address with a fragment', { experts: [catalogEntry('a', { skill_package_urls: ['https://x.cn/a.zip#f'] })] }, t.kCatalogEntryInvalid],
    ['a skill address with an empty fragment', { experts: [catalogEntry('a', { skill_package_urls: ['https://x.cn/a.zip#'] })] }, t.kCatalogEntryInvalid],
    ['a skill address with a user name', { experts: [catalogEntry('a', { skill_package_urls: ['https://u@x.cn/a.zip'] })] }, t.kCatalogEntryInvalid],
    ['a duplicated skill address', { experts: [catalogEntry('a', { skill_package_urls: ['https://x.cn/a.zip', 'https://x.cn/a.zip'] })] }, t.kCatalogEntryInvalid],
    ['17 tags', { experts: [catalogEntry('a', { tags: Array.from({ length: 17 }, (_, i) => `t${i}`) })] }, t.kCatalogEntryInvalid],
    ['a blank tag', { experts: [catalogEntry('a', { tags: [' '] })] }, t.kCatalogEntryInvalid],
    ['21 prompt examples', { experts: [catalogEntry('a', { prompt_examples: Array.from({ length: 21 }, (_, i) => `p${i}`) })] }, t.kCatalogEntryInvalid],
    ['a missing description', { experts: [catalogEntry('a', { description: undefined })] }, t.kCatalogEntryInvalid],
  ])('%s', (_name, response, expected) => {
    expect(refusal(response)).toBe(expected);
  });

  it('maps entries to expert records in order, with numbered example prompts', () => {
    const catalog = validateCatalog({
      experts: [catalogEntry('b', { icon_url: 'https://cdn.example.cn/b.png', skill_package_urls: ['https://x.cn/b.zip'] }), catalogEntry('a', { id: 2 })],
    });
    expect(catalog.schema_version).toBe(1);
    expect(catalog.experts.map((e) => e.id)).toEqual(['b', 'a']);
    expect(catalog.experts[0]).toEqual({
      id: 'b',
      name: '专家 b',
      version: '1.0.0',
      icon_url: 'https://cdn.example.cn/b.png',
      description: 'b 的说明',
      role_instructions: 'You are b.',
      tags: ['标签一', '标签二'],
      example_prompts: [
        { id: 'prompt-0', text: '第一个问题' },
        { id: 'prompt-1', text: '第二个问题' },
      ],
      skill_package_urls: ['https://x.cn/b.zip'],
    });
  });
});
