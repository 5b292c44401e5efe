import { describe, expect, it } from 'vitest';
import {
  anchorItems,
  buildDisplayBlocks,
  indicatorKind,
  roundCopyText,
  roundParts,
  showsActions,
  showsStandaloneThinking,
  summarizeStep,
  toolStepText,
  type DisplayBlock,
} from '../../src/conversation/displayBlocks';
import type { MessagePart, ToolPart } from '../../src/model/message';
import { assistant, other, reasoning, text, tool, user } from './fixtures';

const shape = (blocks: DisplayBlock[]) =>
  blocks.map((b) => (b.kind === 'tool-group' ? `group:${b.parts.length}` : b.kind === 'reasoning' ? `reasoning:${(b.part as { text: string }).text}` : b.kind));

describe('buildDisplayBlocks', () => {
  const cases: { name: string; parts: MessagePart[]; expected: string[] }[] = [
    { name: 'a file part between tools does not break the group', parts: [tool('bash'), other('file'), tool('bash')], expected: ['group:2'] },
    { name: 'text between tools makes two single steps', parts: [tool('bash'), text('x'), tool('bash')], expected: ['tool', 'text', 'tool'] },
    { name: 'reasoning runs join with a blank line, skipping empty texts', parts: [reasoning('A'), reasoning(''), reasoning('B')], expected: ['reasoning:A\n\nB'] },
    { name: 'unknown and step parts are skipped', parts: [other('step-start'), text('x'), other('mystery'), other('step-finish')], expected: ['text'] },
    {
      name: 'every displayed kind stands alone',
      parts: ['image', 'abort-summary', 'error', 'transient-error', 'user-input-summary', 'approval-summary'].map((k) => other(k)),
      expected: ['image', 'abort-summary', 'error', 'transient-error', 'user-input-summary', 'approval-summary'],
    },
  ];
  it.each(cases)('$name', ({ parts, expected }) => expect(shape(buildDisplayBlocks(parts))).toEqual(expected));

  it('a merged reasoning block keeps the first part id', () => {
    const [block] = buildDisplayBlocks([reasoning('A', 'first'), reasoning('B', 'second')]);
    expect(block.kind === 'reasoning' && block.part.id).toBe('first');
  });
});

describe('toolStepText', () => {
  const cases: [string, ToolPart['state']['status'] | undefined, string, string][] = [
    ['bash', 'pending', 'ls', '正在执行中 ls'],
    ['Shell', 'running', 'ls', '正在执行中 ls'],
    ['bash', 'completed', 'ls -la', '已执行命令 ls -la'],
    ['search', 'completed', 'Search: q', '已执行 Search: q'],
    ['bash', 'error', 'ls', '执行命令 ls'],
    ['patch', undefined, 'Applying changes...', '执行 Applying changes...'],
    ['bash', 'completed', '  ', '已执行命令'],
  ];
  it.each(cases)('%s %s %s', (name, status, title, expected) => {
    expect(toolStepText(tool(name, status, title) as ToolPart)).toBe(expected);
  });

  it('a step without title or tool name reads its verb and "Tool"', () => {
    expect(toolStepText({ ...(tool('', 'completed') as ToolPart), tool: '' })).toBe('已执行 Tool');
  });
});

describe('summarizeStep', () => {
  it.each([
    [{ ...tool('bash', 'completed', 'ls'), state: { status: 'completed', title: 'ls', output: `  ${'x'.repeat(200)}  ` } } as MessagePart, { title: 'ls', detail: `${'x'.repeat(160)}…` }],
    [reasoning(''), { title: 'Planning' }],
    [reasoning('  think  '), { title: 'Thinking', detail: 'think' }],
    [{ ...other('step-finish'), reason: 'stop' } as MessagePart, { title: 'Step finished', detail: 'stop' }],
    [other('x'), { title: 'Step' }],
  ])('%#', (part, expected) => expect(summarizeStep(part)).toEqual(expected));
});

describe('rules over the list', () => {
  const round = [user([text('q1')]), assistant([tool('bash', 'completed')]), assistant([text('answer')]), assistant([]), user([text('q2')]), assistant([tool('bash')])];

  it('the actions row sits on the last message with parts of a round that has text', () => {
    const shown = round.map((_, i) => showsActions(round, i, false));
    expect(shown).toEqual([false, false, true, false, false, false]);
  });

  it('the actions row is withheld from the streaming last message', () => {
    const list = [user([text('q')]), assistant([text('a')])];
    expect(showsActions(list, 1, true)).toBe(false);
    expect(showsActions(list, 1, false)).toBe(true);
  });

  it('the round copy text joins non-blank texts with a blank line', () => {
    const list = [user([text('q')]), assistant([text('one'), text('  ')]), assistant([text('two')])];
    expect(roundCopyText(roundParts(list, 2))).toBe('one\n\ntwo');
  });

  const thinking: [string, Parameters<typeof showsStandaloneThinking>[0], boolean][] = [
    ['after the user message of a running task', { messages: [user([text('q')])], running: true, offerOpen: false, questionActive: false }, true],
    ['an assistant message with only a file part', { messages: [user([]), assistant([other('file')])], running: true, offerOpen: false, questionActive: false }, true],
    ['not once text streams', { messages: [user([]), assistant([text('a')])], running: true, offerOpen: false, questionActive: false }, false],
    ['not while idle', { messages: [user([text('q')])], running: false, offerOpen: false, questionActive: false }, false],
    ['not with a question card', { messages: [user([text('q')])], running: true, offerOpen: false, questionActive: true }, false],
    ['not with an expert offer', { messages: [user([text('q')])], running: true, offerOpen: true, questionActive: false }, false],
  ];
  it.each(thinking)('standalone thinking: %s', (_name, input, expected) => expect(showsStandaloneThinking(input)).toBe(expected));

  it('the indicator reads executing while a step runs', () => {
    expect(indicatorKind([tool('bash', 'completed'), tool('bash', 'running')])).toBe('executing');
    expect(indicatorKind([tool('bash', 'completed'), text('x')])).toBe('thinking');
  });

  it('anchors are user messages with a non-blank first text, white space folded', () => {
    const list = [user([text('  a \n b ')]), assistant([text('x')]), user([text('   ')]), user([text('c')])];
    expect(anchorItems(list)).toEqual([{ index: 0, text: 'a b' }, { index: 3, text: 'c' }]);
  });
});
