import { describe, expect, it } from 'vitest';
import { hidePartialArtifactFence, splitArtifactSegments } from '../../src/conversation/artifacts';
import { codeSlotClass, renderMarkdown, sanitizeHtml } from '../../src/conversation/markdown';

const fence = '```dravnel-output-artifact';

describe('hidePartialArtifactFence', () => {
  const cases: [string, string, string][] = [
    ['a half-typed opening line is cut', `Done\n\`\`\`dravnel-out`, 'Done'],
    ['a whole opening line at the end is cut', `Done\n${fence}`, 'Done'],
    ['opening and path are cut', `Done\n${fence}\n/tmp/a.html`, 'Done'],
    ['opening, path and a partial closing are cut', `Done\n${fence}\n/tmp/a.html\n\`\``, 'Done'],
    ['a complete block shows as soon as its closing line arrives', `Done\n${fence}\n/tmp/a.html\n\`\`\``, `Done\n${fence}\n/tmp/a.html\n\`\`\``],
    ['a complete block with text after it stays', `${fence}\n/a\n\`\`\`\nmore`, `${fence}\n/a\n\`\`\`\nmore`],
    ['the fence in other letter case counts', `x\n\`\`\`DRAVNEL-Output-Artifact\n/a`, 'x'],
    ['a normal code block that ends the text keeps its lines', '```python\nprint(1)', '```python\nprint(1)'],
    ['a lone backtick that may start a fence is cut', 'see\n`', 'see'],
    ['plain text stays', 'hello\nworld', 'hello\nworld'],
  ];
  it.each(cases)('%s', (_name, input, expected) => expect(hidePartialArtifactFence(input)).toBe(expected));
});

describe('splitArtifactSegments', () => {
  it.each([
    ['text without fences is one segment', 'hi', [{ kind: 'markdown', text: 'hi' }]],
    ['empty text has none', '', []],
    [
      'a block between texts',
      `before\n${fence}\n  /w/report.html  \n\`\`\`\nafter`,
      [{ kind: 'markdown', text: 'before' }, { kind: 'artifact', path: '/w/report.html' }, { kind: 'markdown', text: 'after' }],
    ],
    ['a block with blank lines around drops blank segments', `\n${fence}\n/a\n\`\`\` \n\n`, [{ kind: 'artifact', path: '/a' }]],
    ['a block whose path holds a fence stays Markdown', `${fence}\n\`\`\`x\n\`\`\``, [{ kind: 'markdown', text: `${fence}\n\`\`\`x\n\`\`\`` }]],
  ])('%s', (_name, input, expected) => expect(splitArtifactSegments(input)).toEqual(expected));
});

describe('renderMarkdown and the sanitiser', () => {
  const hostile: [string, string, (html: string) => void][] = [
    ['a script element', '<script>alert(1)</script>hi', (h) => expect(h).not.toContain('<script')],
    ['an onerror handler', '<img src="data:image/png;base64,AA" onerror="alert(1)">', (h) => expect(h).not.toContain('onerror')],
    ['a javascript: link', '[x](javascript:alert(1))', (h) => expect(h).not.toMatch(/javascript:/i)],
    ['a data: link', '<a href="data:text/html,<script>1</script>">x</a>', (h) => expect(h).not.toContain('href')],
    ['a file: link', '[x](file:///etc/passwd)', (h) => expect(h).not.toContain('file:')],
    ['a remote picture (never fetched)', '![](https://evil.example/?q=secret)', (h) => expect(h).not.toContain('evil.example')],
    ['a protocol-relative picture', '<img src="//evil.example/x.png">', (h) => expect(h).not.toContain('evil.example')],
    ['a style element', '<style>body{display:none}</style>ok', (h) => expect(h).not.toContain('<style')],
    ['a style attribute', '<span style="position:fixed">x</span>', (h) => expect(h).not.toContain('style=')],
    ['an iframe', '<iframe src="https://evil.example"></iframe>', (h) => expect(h).not.toContain('iframe')],
    ['an svg with a script', '<svg><script>alert(1)</script><path d="M0"/></svg>', (h) => expect(h).not.toContain('script')],
    ['a form', '<form action="https://evil.example"><input></form>', (h) => expect(h).not.toMatch(/<form|<input/)],
  ];
  it.each(hostile)('strips %s', (_name, input, check) => check(renderMarkdown(input).html));

  it.each([
    ['an inline picture', '![a](data:image/png;base64,AAAA)', 'src="data:image/png;base64,AAAA"'],
    ['an attachment picture', '<img src="asset://localhost/%2Fhome%2Fa.png">', 'src="asset://localhost/%2Fhome%2Fa.png"'],
    ['a web link', '[site](https://example.com/a)', 'href="https://example.com/a"'],
    ['an e-mail link', '<mailto:a@b.c>', 'href="mailto:a@b.c"'],
  ])('keeps %s', (_name, input, expected) => expect(renderMarkdown(input).html).toContain(expected));

  it('keeps single newlines as line breaks and renders GFM tables', () => {
    const { html } = renderMarkdown('a\nb\n\n| x | y |\n|---|---|\n| 1 | 2 |');
    expect(html).toContain('a<br>b');
    expect(html).toContain('<table>');
  });

  it('code blocks become marked slots holding escaped code; HTML cannot fake a slot', () => {
    const { html, slots } = renderMarkdown('```TS\nconst a = "<b>";\n```\n<div class="md-code md-slot-guess-0"><button data-code="rm -rf">c</button></div>', 'n1');
    expect(slots).toEqual([{ code: 'const a = "<b>";', lang: 'ts' }]);
    const holder = document.createElement('div');
    holder.innerHTML = html;
    expect(holder.querySelectorAll(`.${codeSlotClass('n1', 0)}`)).toHaveLength(1);
    expect(holder.querySelector(`.${codeSlotClass('n1', 0)} code.language-ts`)?.textContent).toBe('const a = "<b>";');
    expect(holder.querySelectorAll('[class*="md-slot-n1"]')).toHaveLength(1);
  });

  it('sanitizeHtml keeps the allowed svg drawing', () => {
    expect(sanitizeHtml('<svg viewBox="0 0 1 1"><rect x="0" y="0" rx="1"></rect></svg>')).toContain('<rect x="0" y="0" rx="1"></rect>');
  });
});
