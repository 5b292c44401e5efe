import { describe, expect, it } from 'vitest';
import type { Attachment } from '../src/composer/attachment';
import { chipKindText, tileKindText } from '../src/composer/kinds';
import { mentionRows } from '../src/composer/mentions';
import { buildPromptMessage } from '../src/composer/message';
import { flatText, normalizeNodes, removeAttachmentReferences, spliceFlatRange, textToNodes, type PromptNode } from '../src/composer/nodes';
import { editorBox } from '../src/composer/Composer';
import { enterKeyAction, hasSomethingToSend, isGeneratingState, sendButtonDisabled } from '../src/composer/rules';
import { createUndoHistory } from '../src/composer/undo';
import { isValidLayout } from '../src/model/layout';

const text = (value: string): PromptNode => ({ type: 'text', text: value });
const ref = (attachmentId: string, occurrenceId = `o-${attachmentId}`): PromptNode => ({ type: 'attachment-reference', attachmentId, occurrenceId });
const file = (id: string, name: string, type: Attachment['type'] = 'file'): Attachment => ({ id, type, path: `/w/${name}`, name, source: 'local' });

describe('prompt nodes', () => {
  it('normalises: adjacent texts merged, empty texts dropped, references kept in place', () => {
    expect(normalizeNodes([text('a'), text(''), text('b'), ref('x'), text(''), ref('y'), text('c')])).toEqual([text('ab'), ref('x'), ref('y'), text('c')]);
    expect(flatText([text('ab'), ref('x'), text('\nc')])).toBe('ab\uFFFC\nc');
    expect(textToNodes('')).toEqual([]);
  });

  const nodes = [text('hello '), ref('a'), text(' world'), ref('b')];
  const cases: { behaviour: string; start: number; end: number; inserted: PromptNode[]; result: PromptNode[] }[] = [
    { behaviour: 'cuts a text at both ends', start: 1, end: 3, inserted: [text('EY')], result: [text('hEYlo '), ref('a'), text(' world'), ref('b')] },
    { behaviour: 'drops a reference inside the range and joins the texts', start: 5, end: 8, inserted: [], result: [text('helloworld'), ref('b')] },
    { behaviour: 'an empty range right before a chip inserts there', start: 6, end: 6, inserted: [ref('c')], result: [text('hello '), ref('c'), ref('a'), text(' world'), ref('b')] },
    { behaviour: 'an empty range right after a chip inserts there', start: 7, end: 7, inserted: [text('!')], result: [text('hello '), ref('a'), text('! world'), ref('b')] },
    { behaviour: 'the range of the last chip removes only it', start: 13, end: 14, inserted: [], result: [text('hello '), ref('a'), text(' world')] },
    { behaviour: 'a range past the end appends', start: 99, end: 120, inserted: [text('x')], result: [text('hello '), ref('a'), text(' world'), ref('b'), text('x')] },
  ];
  for (const c of cases) it(`splices: ${c.behaviour}`, () => expect(spliceFlatRange(nodes, c.start, c.end, c.inserted)).toEqual(c.result));

  it('removes every reference of the given attachments and merges the texts around them', () => {
    expect(removeAttachmentReferences([text('a '), ref('x', '1'), text(' b '), ref('x', '2'), ref('y')], new Set(['x']))).toEqual([text('a  b '), ref('y')]);
  });
});

describe('building the message', () => {
  const image = (id: string, name: string): Attachment => ({ ...file(id, name, 'image') });
  const cases: { behaviour: string; nodes: PromptNode[]; attachments: Attachment[]; parts: unknown[]; layout: unknown[] }[] = [
    {
      behaviour: 'blanks around a chip: leading blanks of the first text and the whole blank last text go',
      nodes: [text('  word '), ref('a'), text('  ')],
      attachments: [file('a', 'a.txt')],
      parts: [{ type: 'text', text: 'word ' }, { type: 'file', path: '/w/a.txt' }],
      layout: [
        { type: 'text', text: 'word ' },
        { type: 'attachment', occurrenceId: 'o-a', transportPartIndex: 1, path: '/w/a.txt', name: 'a.txt', attachmentType: 'file', presentation: 'inline-reference' },
      ],
    },
    {
      behaviour: 'two chips of one attachment and an unreferenced one give three parts',
      nodes: [ref('a', 'r1'), text(' and '), ref('a', 'r2')],
      attachments: [image('a', 'p.png'), file('b', 'b.csv')],
      parts: [{ type: 'image', path: '/w/p.png' }, { type: 'text', text: ' and ' }, { type: 'image', path: '/w/p.png' }, { type: 'file', path: '/w/b.csv' }],
      layout: [
        { type: 'attachment', occurrenceId: 'r1', transportPartIndex: 0, path: '/w/p.png', name: 'p.png', attachmentType: 'image', presentation: 'inline-reference' },
        { type: 'text', text: ' and ' },
        { type: 'attachment', occurrenceId: 'r2', transportPartIndex: 2, path: '/w/p.png', name: 'p.png', attachmentType: 'image', presentation: 'inline-reference' },
        { type: 'attachment', occurrenceId: 'trailing:b', transportPartIndex: 3, path: '/w/b.csv', name: 'b.csv', attachmentType: 'file', presentation: 'trailing-attachment' },
      ],
    },
    {
      behaviour: 'a tif picture travels as a file and keeps its image type in the layout',
      nodes: [],
      attachments: [image('t', 'scan.TIF')],
      parts: [{ type: 'file', path: '/w/scan.TIF' }],
      layout: [{ type: 'attachment', occurrenceId: 'trailing:t', transportPartIndex: 0, path: '/w/scan.TIF', name: 'scan.TIF', attachmentType: 'image', presentation: 'trailing-attachment' }],
    },
    {
      behaviour: 'a reference to an attachment no longer listed is skipped',
      nodes: [text('x'), ref('gone')],
      attachments: [],
      parts: [{ type: 'text', text: 'x' }],
      layout: [{ type: 'text', text: 'x' }],
    },
  ];
  for (const c of cases) {
    it(c.behaviour, () => {
      const message = buildPromptMessage(c.nodes, c.attachments, 3);
      expect(message.parts).toEqual(c.parts);
      expect(message.layout).toEqual({ version: 1, userTurnOrdinal: 3, nodes: c.layout });
      expect(isValidLayout(message.layout)).toBe(true);
      // one part per layout node, in the same order
      message.layout.nodes.forEach((node, index) => {
        const part = message.parts[index];
        if (node.type === 'text') expect(part).toEqual({ type: 'text', text: node.text });
        else expect([node.transportPartIndex, (part as { path: string }).path]).toEqual([index, node.path]);
      });
    });
  }

  it('leaves the ordinal out when none is given', () => {
    expect(buildPromptMessage([text('a')], []).layout).toEqual({ version: 1, nodes: [{ type: 'text', text: 'a' }] });
  });

  const stored = (change: Record<string, unknown>) => ({ version: 1, userTurnOrdinal: 1, nodes: [{ type: 'text', text: 'a' }], ...change });
  const layouts: [string, unknown, boolean][] = [
    ['a built layout', stored({}), true],
    ['ordinal 0', stored({ userTurnOrdinal: 0 }), false],
    ['ordinal 1.5', stored({ userTurnOrdinal: 1.5 }), false],
    ['a node of another type', stored({ nodes: [{ type: 'chip', text: 'a' }] }), false],
    ['an attachment node without presentation', stored({ nodes: [{ type: 'attachment', occurrenceId: 'o', transportPartIndex: 0, path: '/a', name: 'a', attachmentType: 'file' }] }), false],
    ['version 2', stored({ version: 2 }), false],
  ];
  for (const [behaviour, layout, valid] of layouts) it(`reads back ${behaviour} as ${valid ? 'valid' : 'invalid'}`, () => expect(isValidLayout(layout)).toBe(valid));
});

describe('kind badges', () => {
  const cases: [string, 'image' | 'file', string, string][] = [
    ['a picture', 'image', 'shot.png', 'IMG'],
    ['an extension, upper-cased and cut to four', 'file', 'notes.markdown', 'MARK'],
    ['no extension', 'file', 'Makefile', 'FILE'],
  ];
  for (const [behaviour, type, name, chip] of cases) it(`chip: ${behaviour}`, () => expect(chipKindText(type, name)).toBe(chip));
  it('tiles keep the letters as written and say "File" without an extension', () => {
    expect([tileKindText('Report.Docx'), tileKindText('README')]).toEqual(['Docx', 'File']);
  });
});

describe('mention matching', () => {
  const names = ['report.pdf', 'Readme.md', 'era.txt', 'photo.png', 'rare.csv', 'r-e.log', 'zzz'];
  const attachments = names.map((name, i) => file(`a${i}`, name));
  it('keeps substring and in-order matches, case-insensitive', () => {
    expect(mentionRows(attachments, 're', true).rows.map((a) => a.name)).toEqual(['report.pdf', 'Readme.md', 'rare.csv', 'r-e.log']);
    expect(mentionRows(attachments, 'RDM', true).rows.map((a) => a.name)).toEqual(['Readme.md']);
  });
  it('shows four rows and counts the rest until the list is expanded', () => {
    const six = attachments.slice(0, 6);
    expect([mentionRows(six, '', false).rows.length, mentionRows(six, '', false).more]).toEqual([4, 2]);
    expect([mentionRows(six, '', true).rows.length, mentionRows(six, '', true).more]).toEqual([6, 0]);
  });
});

describe('undo history', () => {
  const snap = (label: string) => ({ nodes: [text(label)], caret: label.length });
  const cases: { behaviour: string; steps: [number, 'typing' | 'deleting' | undefined][]; undos: number }[] = [
    { behaviour: 'three quick letters are one step', steps: [[0, 'typing'], [200, 'typing'], [400, 'typing']], undos: 1 },
    { behaviour: 'a pause of more than a second starts a second step', steps: [[0, 'typing'], [300, 'typing'], [1400, 'typing']], undos: 2 },
    { behaviour: 'each edit renews the run', steps: [[0, 'typing'], [900, 'typing'], [1800, 'typing']], undos: 1 },
    { behaviour: 'deleting after typing is a new step', steps: [[0, 'typing'], [100, 'deleting'], [200, 'deleting']], undos: 2 },
    { behaviour: 'edits of no kind are never merged', steps: [[0, undefined], [10, undefined]], undos: 2 },
  ];
  for (const c of cases) {
    it(c.behaviour, () => {
      let now = 0;
      const history = createUndoHistory(() => now);
      c.steps.forEach(([at, kind], i) => {
        now = at;
        history.record(snap(String(i)), kind);
      });
      expect(history.depth).toBe(c.undos);
    });
  }
  it('drops the oldest of 101 snapshots and redoes what was undone', () => {
    const history = createUndoHistory(() => 0);
    for (let i = 0; i < 101; i += 1) history.record(snap(`s${i}`));
    expect(history.depth).toBe(100);
    const back = history.undo(snap('now'));
    expect(back?.nodes).toEqual([text('s100')]);
    expect(history.redo(snap('s100'))?.nodes).toEqual([text('now')]);
    let last = null;
    for (let i = 0; i < 100; i += 1) last = history.undo(snap('x')) ?? last;
    expect(last?.nodes).toEqual([text('s1')]);
  });
});

describe('send rules', () => {
  const idle = { generating: false, blocked: false, busy: false, hasContent: true };
  const enter = (change: Partial<{ shiftKey: boolean; isComposing: boolean; keyCode: number }>) => ({ shiftKey: false, isComposing: false, keyCode: 13, ...change });
  const cases: [string, ReturnType<typeof enter>, typeof idle, string][] = [
    ['Enter sends', enter({}), idle, 'submit'],
    ['Shift+Enter is a line break', enter({ shiftKey: true }), idle, 'newline'],
    ['Enter of an input method (keyCode 229) never sends', enter({ keyCode: 229 }), idle, 'none'],
    ['Enter during a composition never sends', enter({ isComposing: true }), idle, 'none'],
    ['Enter while generating is reported, not sent', enter({}), { ...idle, generating: true }, 'generating'],
    ['Enter with nothing to send does nothing', enter({}), { ...idle, hasContent: false }, 'blocked'],
    ['Enter while busy does nothing', enter({}), { ...idle, busy: true }, 'blocked'],
    ['Enter while the version gate blocks does nothing', enter({}), { ...idle, blocked: true }, 'blocked'],
  ];
  for (const [behaviour, key, state, action] of cases) it(behaviour, () => expect(enterKeyAction(key, state)).toBe(action));

  it('the button stops while generating even when there is nothing to send', () => {
    expect(sendButtonDisabled({ ...idle, generating: true, hasContent: false, busy: true })).toBe(false);
    expect(sendButtonDisabled({ ...idle, hasContent: false })).toBe(true);
  });
  it('has something to send with text after trimming or an attachment', () => {
    expect([hasSomethingToSend('  \n', 0), hasSomethingToSend('  \n', 1), hasSomethingToSend(' a', 0)]).toEqual([false, true, true]);
  });
  it('is in send mode while an expert offer waits, even when the round runs', () => {
    expect(isGeneratingState({ canAppend: true, selectedRunning: true, expertActive: true })).toBe(false);
    expect(isGeneratingState({ canAppend: false, selectedRunning: false, expertActive: true })).toBe(true);
  });
});

describe('editor height', () => {
  const cases: [string, number, boolean, boolean, boolean, { height: number; scrolls: boolean }][] = [
    ['an empty prompt is one line whatever was measured', 200, true, true, true, { height: 24, scrolls: false }],
    ['two lines fit the compact box', 48, false, false, false, { height: 48, scrolls: false }],
    ['a third line scrolls the compact box', 72, false, false, false, { height: 48, scrolls: true }],
    ['the grown box takes up to 120 px', 96, true, false, false, { height: 96, scrolls: false }],
    ['attachments allow 120 px too', 144, false, true, false, { height: 120, scrolls: true }],
    ['never below one line', 10, false, false, false, { height: 24, scrolls: false }],
  ];
  for (const [behaviour, natural, grown, attachments, empty, box] of cases) {
    it(behaviour, () => expect(editorBox(natural, grown, attachments, empty)).toEqual(box));
  }
});
