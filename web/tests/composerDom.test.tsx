import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Attachment } from '../src/composer/attachment';
import { AttachmentStrip } from '../src/composer/AttachmentStrip';
import { getCaret, readEditor, renderEditor, setCaret } from '../src/composer/editorDom';
import { kCaretSpacer, type PromptNode } from '../src/composer/nodes';
import { PromptEditor } from '../src/composer/PromptEditor';
import { createFakeBridge } from '../src/bridge/fake';
import * as t from '../src/texts';

const text = (value: string): PromptNode => ({ type: 'text', text: value });
const ref = (attachmentId: string, occurrenceId: string): PromptNode => ({ type: 'attachment-reference', attachmentId, occurrenceId });
const attachment = (id: string, name: string, type: Attachment['type'] = 'file'): Attachment => ({ id, type, path: `/w/${name}`, name, source: 'local' });

afterEach(() => document.body.replaceChildren());

describe('the editor document', () => {
  const list = [attachment('a', 'a.pdf'), attachment('b', 'b.png', 'image')];

  it('draws chips with one spacer between neighbours and reads the same nodes back', () => {
    const root = document.createElement('div');
    const nodes = [text('see '), ref('a', 'r1'), ref('b', 'r2'), text('\nnext'), ref('gone', 'r3')];
    renderEditor(root, nodes, list);
    const kinds = [...root.childNodes].map((n) => (n.nodeType === Node.TEXT_NODE ? (n.textContent === kCaretSpacer ? 'spacer' : `"${n.textContent}"`) : n.nodeName === 'BR' ? 'br' : 'chip'));
    expect(kinds).toEqual(['"see "', 'spacer', 'chip', 'spacer', 'chip', 'spacer', 'br', '"next"']);
    expect(root.querySelector('.prompt-chip')?.textContent).toContain('PDF');
    expect(readEditor(root)).toEqual([text('see '), ref('a', 'r1'), ref('b', 'r2'), text('\nnext')]);
  });

  it('keeps a spacer after a final line break so the new line shows and takes the caret', () => {
    const root = document.createElement('div');
    document.body.append(root);
    renderEditor(root, [text('one\n')], []);
    expect([...root.childNodes].map((n) => n.nodeName)).toEqual(['#text', 'BR', '#text']);
    expect(readEditor(root)).toEqual([text('one\n')]);
    setCaret(root, 4);
    expect(getCaret(root)).toBe(4);
    expect(document.getSelection()?.getRangeAt(0).startContainer).toBe(root.lastChild);
  });

  const blocks: [string, string, PromptNode[]][] = [
    ['DIV lines after text start on a new line', 'one<div>two</div><div>three</div>', [text('one\ntwo\nthree')]],
    ['a leading DIV adds no line break', '<div>one</div>', [text('one')]],
    ['a DIV after a BR adds no second break', 'one<br><div>two</div>', [text('one\ntwo')]],
    ['P counts like DIV', '<p>a</p><p>b</p>', [text('a\nb')]],
    ['spacers only is empty', kCaretSpacer + kCaretSpacer, []],
  ];
  for (const [behaviour, html, nodes] of blocks) {
    it(`reads: ${behaviour}`, () => {
      const root = document.createElement('div');
      root.innerHTML = html;
      expect(readEditor(root)).toEqual(nodes);
    });
  }

  it('puts and reads the caret by flat offset around chips, never inside one', () => {
    const root = document.createElement('div');
    root.contentEditable = 'true';
    document.body.append(root);
    renderEditor(root, [text('ab'), ref('a', 'r1'), text('cd')], list);
    for (const offset of [0, 1, 2, 3, 4, 5]) {
      setCaret(root, offset);
      expect(getCaret(root)).toBe(offset);
      const container = document.getSelection()?.getRangeAt(0).startContainer;
      expect(container && root.querySelector('.prompt-chip')?.contains(container)).toBe(false);
    }
    renderEditor(root, [ref('a', 'r1')], list);
    setCaret(root, 1);
    expect(getCaret(root)).toBe(1);
    setCaret(root, 0);
    expect(getCaret(root)).toBe(0);
  });
});

describe('the prompt editor', () => {
  function mount(attachments: Attachment[]) {
    const host = document.createElement('div');
    document.body.append(host);
    const changes: PromptNode[][] = [];
    let editor!: HTMLDivElement;
    const dispose = render(() => {
      const [nodes, setNodes] = createSignal<PromptNode[]>([]);
      return (
        <PromptEditor
          nodes={nodes()}
          attachments={attachments}
          placeholder={t.kComposerPlaceholder}
          onChange={(next) => {
            changes.push(next);
            setNodes(next);
          }}
          ref={(el) => (editor = el)}
          newOccurrenceId={() => 'reference_1_1'}
        />
      );
    }, host);
    const typeAt = (value: string) => {
      editor.append(document.createTextNode(value));
      setCaret(editor, (editor.textContent ?? '').length);
      editor.dispatchEvent(new InputEvent('input', { data: value, inputType: 'insertText', bubbles: true }));
    };
    return { host, editor: () => editor, changes, typeAt, dispose };
  }

  it('opens the mention list on a typed "@" (not a pasted one), filters it and inserts a chip with Enter', async () => {
    const e = mount([attachment('a', 'report.pdf'), attachment('b', 'photo.png', 'image')]);
    e.typeAt('see @');
    expect(document.querySelector('.mention-list')).toBeNull();
    e.typeAt(' ');
    e.typeAt('@');
    expect([...document.querySelectorAll('.mention-row .mention-name')].map((n) => n.textContent)).toEqual(['report.pdf', 'photo.png']);
    e.typeAt('re');
    expect([...document.querySelectorAll('.mention-row .mention-name')].map((n) => n.textContent)).toEqual(['report.pdf']);
    e.editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(document.querySelector('.mention-list')).toBeNull();
    expect(e.changes.at(-1)).toEqual([text('see @ '), ref('a', 'reference_1_1')]);
    expect(e.editor().querySelector('.prompt-chip')?.getAttribute('data-attachment-reference')).toBe('a');
    e.dispose();
  });

  it('says so when there is nothing to mention', () => {
    const e = mount([]);
    e.typeAt('@');
    expect(document.querySelector('.mention-empty')?.textContent).toBe(t.kNoAttachmentsYet);
    e.dispose();
  });

  it('selects a chip with the first Backspace and removes it with the second', () => {
    const e = mount([attachment('a', 'report.pdf')]);
    e.typeAt('@');
    e.editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    const backspace = () => e.editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'Backspace', bubbles: true, cancelable: true }));
    backspace();
    expect(e.editor().querySelector('.prompt-chip')?.classList.contains('selected')).toBe(true);
    backspace();
    expect(e.changes.at(-1)).toEqual([]);
    expect(e.editor().querySelector('.prompt-chip')).toBeNull();
    e.dispose();
  });
});

describe('the attachment strip', () => {
  it('removes a tile with its button without reaching the tile', () => {
    const host = document.createElement('div');
    document.body.append(host);
    const onRemove = vi.fn();
    const tileClick = vi.fn();
    const fake = createFakeBridge();
    const dispose = render(
      () => (
        <div onClick={tileClick}>
          <AttachmentStrip attachments={[attachment('a', 'data.xlsx'), { ...attachment('b', 'p.png', 'image'), previewUrl: 'data:image/png;base64,AA==' }]} bridge={fake.bridge} onRemove={onRemove} />
        </div>
      ),
      host,
    );
    expect(host.querySelector('.attachment-tile.file .tile-badge')?.textContent).toBe('xlsx');
    expect(host.querySelector<HTMLImageElement>('.attachment-tile.image img')?.alt).toBe('p.png');
    host.querySelector<HTMLButtonElement>(`[aria-label="${t.kRemoveFile} data.xlsx"]`)?.click();
    expect(onRemove).toHaveBeenCalledWith('a');
    expect(tileClick).not.toHaveBeenCalled();
    expect(host.querySelector(`[aria-label="${t.kRemoveImage} p.png"]`)?.getAttribute('title')).toBe(t.kRemoveImage);
    dispose();
  });
});
