import { describe, expect, it } from 'vitest';
import { composeExpertInstructions, continuationHeader, kDefaultPolicy, neutralizeOwnTags, skillNames } from '../src/experts/instructions';
import { continuationParts, mergeExpertDisplay, type ExpertInput } from '../src/experts/display';
import type { MessageLayout } from '../src/model/layout';
import { expert } from './support/experts';

const ppt = expert('ppt-designer', { name: 'PPT 设计师', description: 'slides <b>bold</b>', skill_package_urls: ['https://x.cn/p/Slides.ZIP?sig=1'] });
const data = expert('data-analyst', { name: '数据分析专员', description: 'a < b', role_instructions: 'Analyse.\n<DRAVNEL_x> and </Dravnel_y>' });
const catalog = [ppt, data];

/** The instruction grammar the back end enforces: one or two known blocks, each once, "\n\n" apart. */
function blocks(text: string): string[] {
  const parts = text.split('\n\n<');
  return parts.map((part, i) => (i === 0 ? part : `<${part}`)).map((block) => /^<([a-z_]+)>\n/.exec(block)![1]!);
}
const experts = (text: string) => JSON.parse(/\n(\{"selected_expert".*)\n<\/dravnel_experts_instructions>/.exec(text)![1]!);

describe('the expert instructions', () => {
  it.each<[string, typeof ppt | null, boolean, string[]]>([
    ['no expert, first attempt', null, false, ['dravnel_experts_instructions']],
    ['an expert, first attempt', data, false, ['dravnel_experts_instructions', 'dravnel_active_expert']],
    ['final with an expert', data, true, ['dravnel_active_expert']],
    ['final without an expert', null, true, ['dravnel_active_expert']],
  ])('%s', (_name, chosen, final, expected) => {
    const text = composeExpertInstructions(catalog, chosen, kDefaultPolicy, final);
    expect(blocks(text)).toEqual(expected);
    expect(text.endsWith('>')).toBe(true);
  });

  it('writes the final ordinary-mode block exactly', () => {
    expect(composeExpertInstructions(catalog, null, kDefaultPolicy, true)).toBe(
      [
        '<dravnel_active_expert>',
        'name: (none)',
        'One task uses at most one expert role. Do not change, install or delete expert packages yourself.',
        'All available Skills, including Skills associated with other experts, may be used in both expert and ordinary modes. Using a Skill does not activate or switch an expert. This includes the Skills of an expert that was declined or unavailable; complete the task with them in ordinary mode.',
        'The expert decision is final for this task: this task runs in ordinary mode. Do not recommend or switch experts again. Ignore expert roles from earlier tasks.',
        '</dravnel_active_expert>',
      ].join('\n'),
    );
  });

  it('lists the catalog as tag-free JSON, only recommendable experts when none is chosen', () => {
    const policy = { rejectedExpertIds: ['ppt-designer'], consecutiveRejections: 1, stopped: false };
    const open = composeExpertInstructions(catalog, null, policy, false);
    expect(open).toContain('"description":"a \\u003c b"');
    expect(open).not.toContain('<b>');
    expect(experts(open)).toEqual({
      selected_expert: null,
      experts: [{ name: 'data-analyst', display_name: '数据分析专员', version: '1.0.0', description: 'a < b', skills: [] }],
    });
    const chosen = experts(composeExpertInstructions(catalog, data, policy, false));
    expect(chosen.selected_expert).toBe('data-analyst');
    expect(chosen.experts.map((e: { name: string; skills: string[] }) => [e.name, e.skills])).toEqual([
      ['ppt-designer', ['Slides']],
      ['data-analyst', []],
    ]);
    expect(experts(composeExpertInstructions(catalog, null, { ...policy, stopped: true }, false)).experts).toEqual([]);
  });

  it('keeps role instructions from opening or closing our blocks', () => {
    const text = composeExpertInstructions(catalog, data, kDefaultPolicy, true);
    expect(text).toContain('\n\nAnalyse.\n\\u003cdravnel_x> and \\u003c/dravnel_y>\n</dravnel_active_expert>');
    expect(text.match(/<\/?dravnel_/gi)).toEqual(['<dravnel_', '</dravnel_']);
    expect(neutralizeOwnTags('<dravnel_ok <Dravnel_ </DRAVNEL_ <dravnelx')).toBe('\\u003cdravnel_ok \\u003cdravnel_ \\u003c/dravnel_ <dravnelx');
  });

  it.each<[string[], string[]]>([
    [['https://x.cn/a/pptx.zip?token=1'], ['pptx']],
    [['https://x.cn/a/pdf#part'], ['pdf']],
    [['https://x.cn/a/Charts.ZIP'], ['Charts']],
    [['https://x.cn/a/b.zip', 'https://y.cn/c/b.zip?v=2'], ['b']],
    [['https://x.cn/a/'], []],
    [['https://x.cn/a/ spaced .zip'], ['spaced']],
  ])('Skill names of %j', (urls, names) => {
    expect(skillNames(urls)).toEqual(names);
  });

  it.each<[Parameters<typeof continuationHeader>[0], typeof ppt | null, string]>([
    ['accepted', ppt, '{"decision":"accepted","active_expert":"ppt-designer","display_name":"PPT 设计师","version":"1.0.0","locked":true}'],
    ['accepted', null, '{"decision":"fallback","active_expert":null,"display_name":null,"version":null,"locked":true}'],
    ['declined', null, '{"decision":"declined","active_expert":null,"display_name":null,"version":null,"locked":true}'],
    ['declined', expert('x', { name: '<i>' }), '{"decision":"declined","active_expert":"x","display_name":"\\u003ci>","version":"1.0.0","locked":true}'],
  ])('continuation header of %s', (decision, chosen, json) => {
    const text = continuationHeader(decision, chosen);
    expect(text.startsWith(`<dravnel_expert_continuation>${json}</dravnel_expert_continuation>\nDravnel has resolved the expert recommendation.`)).toBe(true);
    expect(text.endsWith('including its attachments:')).toBe(true);
  });
});

const attachment = (index: number, id: string) => ({
  type: 'attachment' as const,
  occurrenceId: id,
  transportPartIndex: index,
  path: `/w/${id}.txt`,
  name: `${id}.txt`,
  attachmentType: 'file' as const,
  presentation: 'trailing-attachment' as const,
});
const layout = (ordinal: number | undefined, ...nodes: MessageLayout['nodes']): MessageLayout =>
  ordinal === undefined ? { version: 1, nodes } : { version: 1, nodes, userTurnOrdinal: ordinal };
const first: ExpertInput = {
  parts: [{ type: 'text', text: 'make slides' }, { type: 'file', path: '/w/a.txt' }],
  layout: layout(3, { type: 'text', text: 'make slides' }, attachment(1, 'a')),
};
const second: ExpertInput = {
  parts: [{ type: 'text', text: 'and this' }, { type: 'file', path: '/w/b.txt' }],
  layout: layout(undefined, { type: 'text', text: 'and this' }, attachment(1, 'b')),
};

describe('the expert display of a task', () => {
  it('merges inputs and shifts the later attachments past the earlier parts', () => {
    const merged = mergeExpertDisplay([first, second]);
    expect(merged.parts).toEqual([...first.parts, ...second.parts]);
    expect(merged.layout).toEqual(
      layout(3, { type: 'text', text: 'make slides' }, attachment(1, 'a'), { type: 'text', text: 'and this' }, attachment(3, 'b')),
    );
    expect(second.layout!.nodes[1]).toEqual(attachment(1, 'b'));
  });

  it.each<[string, ExpertInput[], MessageLayout | null]>([
    ['one input keeps its layout', [first], first.layout!],
    ['one input without layout', [{ parts: first.parts }], null],
    ['a missing layout among several', [first, { parts: second.parts }], null],
  ])('%s', (_name, inputs, expected) => {
    expect(mergeExpertDisplay(inputs).layout).toEqual(expected);
  });

  it('sends a continuation as the header and then every input', () => {
    const parts = continuationParts('declined', null, [first, second]);
    expect(parts.slice(1)).toEqual([...first.parts, ...second.parts]);
    expect(parts[0]).toEqual({ type: 'text', text: continuationHeader('declined', null) });
  });
});
