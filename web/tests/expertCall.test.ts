import { describe, expect, it } from 'vitest';
import { parseExpertCall, parseExpertQuestion, type ExpertQuestion } from '../src/experts/expertCall';
import { expert } from './support/experts';

const catalog = [expert('ppt-designer'), expert('data-analyst')];
const call = (name: string, reason: string) => `<expert_call name="${name}"><reason>${reason}</reason></expert_call>`;

describe('the expert-call parser', () => {
  // answer, selected expert → [kind, id, reason] or null
  it.each<[string, string, string | null, [string, string, string] | null]>([
    ['the plain form', call('ppt-designer', '需要做演示文稿'), null, ['recommend', 'ppt-designer', '需要做演示文稿']],
    ['white space around and inside', ` \n<expert_call  name="ppt-designer" >\n <reason>做 PPT</reason>\n</expert_call>\n\n`, null, ['recommend', 'ppt-designer', '做 PPT']],
    ['a switch away from the selected expert', call('ppt-designer', 'better fit'), 'data-analyst', ['switch', 'ppt-designer', 'better fit']],
    ['entities decoded', call('ppt-designer', 'A &amp; B &lt;C&gt; &quot;q&quot; &apos;s'), null, ['recommend', 'ppt-designer', `A & B <C> "q" 's`]],
    ['the selected expert itself', call('data-analyst', 'same'), 'data-analyst', null],
    ['an id outside the catalog', call('lawyer', 'x'), null, null],
    ['an upper-case id', call('PPT-designer', 'x'), null, null],
    ['a bare ampersand', call('ppt-designer', 'A & B'), null, null],
    ['an unknown entity', call('ppt-designer', 'A &nbsp; B'), null, null],
    ['a blank reason', call('ppt-designer', '  \n '), null, null],
    ['an extra attribute', '<expert_call name="ppt-designer" why="x"><reason>r</reason></expert_call>', null, null],
    ['a Markdown fence', '```xml\n' + call('ppt-designer', 'r') + '\n```', null, null],
    ['prose before it', 'Sure. ' + call('ppt-designer', 'r'), null, null],
    ['a reason with a tag', call('ppt-designer', 'a <b>c</b>'), null, null],
    ['4,097 characters', call('ppt-designer', 'r'.repeat(4097 - call('ppt-designer', '').length)), null, null],
  ])('%s', (_name, answer, selectedId, expected) => {
    const selected = selectedId ? catalog.find((e) => e.id === selectedId)! : null;
    const parsed = parseExpertCall(answer, catalog, selected);
    expect(parsed && [parsed.kind, parsed.expertId, parsed.text]).toEqual(expected);
    if (parsed) expect([parsed.originalQuestion, parsed.accept, parsed.decline]).toEqual([answer, '接受', '拒绝']);
  });

  it('accepts 4,096 characters', () => {
    const answer = call('ppt-designer', 'r'.repeat(4096 - call('ppt-designer', '').length));
    expect(parseExpertCall(answer, catalog, null)?.expertId).toBe('ppt-designer');
  });

  const question = (text: string, labels = ['接受', '拒绝'], multiSelect = false): ExpertQuestion[] => [
    { question: text, multiSelect, options: labels.map((label) => ({ label })) },
  ];
  it.each<[string, ExpertQuestion[], [string, string, string] | null]>([
    ['a recommendation', question('<__dravnel_expert_v1__>recommend:ppt-designer</__dravnel_expert_v1__>做 PPT'), ['recommend', 'ppt-designer', '做 PPT']],
    ['a switch', question('<__dravnel_expert_v1__>switch:data-analyst</__dravnel_expert_v1__>more fitting'), ['switch', 'data-analyst', 'more fitting']],
    ['options swapped', question('<__dravnel_expert_v1__>recommend:a</__dravnel_expert_v1__>r', ['拒绝', '接受']), null],
    ['three options', question('<__dravnel_expert_v1__>recommend:a</__dravnel_expert_v1__>r', ['接受', '拒绝', '稍后']), null],
    ['multi-select', question('<__dravnel_expert_v1__>recommend:a</__dravnel_expert_v1__>r', undefined, true), null],
    ['an unknown kind', question('<__dravnel_expert_v1__>maybe:a</__dravnel_expert_v1__>r'), null],
    ['no marker', question('recommend:a'), null],
    ['two questions', [...question('<__dravnel_expert_v1__>recommend:a</__dravnel_expert_v1__>r'), ...question('x')], null],
  ])('the question form: %s', (_name, questions, expected) => {
    const parsed = parseExpertQuestion(questions);
    expect(parsed && [parsed.kind, parsed.expertId, parsed.text]).toEqual(expected);
  });
});
