import { fireEvent, getByRole, getByText, queryByText } from '@testing-library/dom';
import { createSignal } from 'solid-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AssistantMessageActions } from '../../src/conversation/AssistantParts';
import { MarkdownText } from '../../src/conversation/MarkdownText';
import { ErrorNotice } from '../../src/conversation/Notices';
import { PlanPanel } from '../../src/conversation/PlanPanel';
import { UserMessageBubble } from '../../src/conversation/UserMessageBubble';
import type { MessagePart, Todo } from '../../src/model/message';
import * as t from '../../src/texts';
import { flush } from '../support/deferred';
import { fakeClipboard, fakeServices, renderWith } from '../support/conversation';
import { assistant, other, text } from './fixtures';

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

const mount = (view: Parameters<typeof renderWith>[1], overrides = {}) => {
  const fake = fakeServices(overrides);
  const rendered = renderWith(fake.services, view);
  cleanup = rendered.dispose;
  return { ...fake, host: rendered.host };
};

describe('ErrorNotice', () => {
  it('an insufficient-credit code shows the upgrade button, whatever the text', () => {
    const openPricing = vi.fn();
    const refreshUserInfo = vi.fn(async () => {});
    const { host } = mount(() => <ErrorNotice part={{ ...other('error'), text: 'anything', errorCode: 'ERR_20805' } as MessagePart} />, { openPricing, refreshUserInfo });
    expect(host.textContent).toBe(`${t.kCreditNoticeBefore}${t.kCreditUpgrade}${t.kCreditNoticeAfter}`);
    fireEvent.click(getByRole(host, 'button', { name: t.kCreditUpgrade }));
    expect(openPricing).toHaveBeenCalledWith('insufficient_points');
    expect(refreshUserInfo).toHaveBeenCalledTimes(1);
  });

  it('"联系客服" in the mapped text becomes a link that opens the help centre through the opener', async () => {
    const { host, fake, reported } = mount(() => <ErrorNotice part={{ ...other('error'), text: 'x [ERR_20301] y' } as MessagePart} />);
    fake.answer('plugin:opener|open_url', null);
    const link = getByText(host, t.kContactSupport);
    expect(host.textContent).toBe(t.kErrKeyExpired);
    fireEvent.click(link);
    await flush();
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: expect.stringMatching(/\/help\/contact$/) }]);
    expect(reported('contact_support_clicked')).toHaveLength(1);
  });

  it.each([
    ['a bracketed code maps to its text', 'slow down [ERR_20216] now', t.kErrTooFrequent],
    ['an unknown bracketed code keeps the text', 'odd [ERR_99999] case', 'odd [ERR_99999] case'],
    ['no text reads Unknown error', undefined, t.kUnknownError],
  ])('%s', (_name, value, expected) => {
    const { host } = mount(() => <ErrorNotice part={{ ...other('error'), text: value } as MessagePart} />);
    expect(host.textContent).toBe(expected);
    expect(host.querySelector('[role="alert"]')).not.toBeNull();
  });
});

describe('UserMessageBubble', () => {
  const chip = (id: string, name: string, type = 'image'): MessagePart =>
    ({ id, sessionID: 's1', messageID: 'm', type, path: `/w/${name}`, name, presentation: 'inline-reference' }) as MessagePart;

  it('a message with a layout copies its text with "@name" in each chip\'s place', async () => {
    const written = fakeClipboard();
    const parts = [text('look at '), chip('c1', 'shot.png'), text(' and '), chip('c2', 'notes.md', 'file'), text(' please')];
    const { host, toasts } = mount(() => <UserMessageBubble parts={parts} />);
    expect(host.querySelector('.user-text')?.textContent).toBe('look at IMGshot.png and MDnotes.md please');
    fireEvent.click(getByRole(host, 'button', { name: t.kCopyUserText }));
    await flush();
    expect(written).toEqual(['look at @shot.png and @notes.md please']);
    expect(toasts).toEqual([t.kCopied]);
    expect(host.querySelectorAll('.attachment-strip .tile')).toHaveLength(2);
  });

  it('without a layout the trimmed texts join with a blank line; a failed copy says so', async () => {
    fakeClipboard(true);
    const { host, toasts } = mount(() => <UserMessageBubble parts={[text('  one  '), text(' '), text('two')]} />);
    expect(host.querySelector('.user-text')?.textContent).toBe('one\n\ntwo');
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fireEvent.click(getByRole(host, 'button', { name: t.kCopyUserText }));
    await flush();
    expect(toasts).toEqual([t.kCopyFailed]);
  });
});

describe('AssistantMessageActions', () => {
  it('like and dislike report their action and toggle through the store', () => {
    const onToggle = vi.fn();
    const entry = assistant([text('answer')], 'a-1');
    const { host, reported } = mount(() => (
      <AssistantMessageActions entry={entry} roundParts={() => entry.parts} selectedSessionId="s1" reaction="like" onToggle={onToggle} />
    ));
    fireEvent.click(getByRole(host, 'button', { name: t.kLike }));
    fireEvent.click(getByRole(host, 'button', { name: t.kDislike }));
    expect(onToggle.mock.calls).toEqual([
      ['s1', 'a-1', 'like'],
      ['s1', 'a-1', 'dislike'],
    ]);
    expect(reported('assistant_like_clicked')[0].props?.reaction).toBe('remove_like');
    expect(reported('assistant_dislike_clicked')[0].props?.reaction).toBe('dislike');
    expect(getByRole(host, 'button', { name: t.kLike }).getAttribute('aria-pressed')).toBe('true');
  });

  it('copy is disabled when the round has no text', () => {
    const entry = assistant([other('tool')]);
    const { host } = mount(() => <AssistantMessageActions entry={entry} roundParts={() => entry.parts} selectedSessionId="s1" reaction={null} onToggle={() => {}} />);
    expect((getByRole(host, 'button', { name: t.kCopyAssistantText }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('MarkdownText', () => {
  const props = { sessionId: 's1', messageId: 'm1', partId: 'p1' };

  it('copy buttons go only on the renderer\'s code blocks and copy the code', async () => {
    const written = fakeClipboard();
    const hostile = '<div class="md-code"><div class="md-code-head"></div><pre><code>fake</code></pre></div>';
    const { host } = mount(() => <MarkdownText text={`\`\`\`sh\nls -la\n\`\`\`\n\n${hostile}`} streaming={false} {...props} />);
    const buttons = host.querySelectorAll('button.md-code-copy');
    expect(buttons).toHaveLength(1);
    fireEvent.click(buttons[0]);
    await flush();
    expect(written).toEqual(['ls -la']);
  });

  it('an artifact card shows once the closing line arrives while streaming', () => {
    const fence = '```dravnel-output-artifact\n/w/report.html';
    const { host } = mount(() => <MarkdownText text={fence} streaming {...props} />);
    expect(host.querySelector('.artifact-card')).toBeNull();
    cleanup?.();
    const second = mount(() => <MarkdownText text={`${fence}\n\`\`\``} streaming {...props} />);
    expect(second.host.querySelector('.artifact-card')?.getAttribute('data-artifact-id')).toBe('m1:p1:0');
    expect(queryByText(second.host, 'report.html')).not.toBeNull();
    expect(second.host.textContent).not.toContain('dravnel-output-artifact');
  });

  it('a missing artifact file shows the toast when clicked', async () => {
    const { host, toasts, fake } = mount(() => <MarkdownText text={'```dravnel-output-artifact\nrelative/report.html\n```'} streaming={false} {...props} />);
    fake.setInsideShell(true);
    fireEvent.click(host.querySelector('.artifact-main')!);
    await flush();
    expect(toasts).toEqual([t.kArtifactMissing]);
  });

  it('links are opened by the system, mailto copies the address', async () => {
    const written = fakeClipboard();
    const { host, fake, toasts } = mount(() => <MarkdownText text="[site](https://example.com) [mail](mailto:a@b.c)" streaming={false} {...props} />);
    fake.answer('plugin:opener|open_url', null);
    fireEvent.click(getByText(host, 'site'));
    fireEvent.click(getByText(host, 'mail'));
    await flush();
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.com' }]);
    expect(written).toEqual(['a@b.c']);
    expect(toasts).toEqual([t.kMailCopied]);
  });
});

describe('MarkdownText while the answer streams', () => {
  const props = { sessionId: 's1', messageId: 'm1', partId: 'p1' };
  const frames: (() => void)[] = [];
  const nextFrame = () => frames.splice(0).forEach((run) => run());

  function streamed(first: string) {
    const [body, setBody] = createSignal(first);
    const [streaming, setStreaming] = createSignal(true);
    const view = mount(() => <MarkdownText text={body()} streaming={streaming()} {...props} />, { requestFrame: (run: () => void) => frames.push(run) });
    return { ...view, append: (piece: string) => setBody((b) => b + piece), setStreaming };
  }

  it('draws the increments of one frame together, keeps the finished blocks, and draws the final text at once', () => {
    const { host, append, setStreaming } = streamed('First paragraph.\n\n');
    const first = host.querySelector('p');
    expect(first?.textContent).toBe('First paragraph.');
    append('Sec');
    append('ond **bold');
    expect(host.textContent).not.toContain('Sec');
    expect(frames).toHaveLength(1);
    nextFrame();
    expect(host.querySelectorAll('p')[1]?.textContent).toBe('Second **bold');
    expect(host.querySelector('p')).toBe(first);
    append('** end');
    setStreaming(false);
    expect(host.querySelectorAll('p')[1]?.innerHTML).toBe('Second <strong>bold</strong> end');
    nextFrame();
    expect(host.querySelectorAll('p')).toHaveLength(2);
  });

  it('draws what a whole pass draws, link references and code blocks included', () => {
    const texts = [
      'See [the docs][d] and a list:\n\n- one\n- two\n\n[d]: https://example.com\n',
      'Intro\n\n```python\nprint(1)\n```\n\n> quote\n\n| a | b |\n|---|---|\n| 1 | 2 |\n',
      'Title\n===\n\n1. x\n\n   indented\n2. y\n',
    ];
    for (const text of texts) {
      const whole = mount(() => <MarkdownText text={text} streaming={false} {...props} />);
      const drawn = (host: HTMLElement) => host.querySelector('.md-text')?.innerHTML.replace(/md-slot-[a-z0-9]+-/g, 'md-slot-');
      const expected = drawn(whole.host);
      cleanup?.();
      const { host, append } = streamed('');
      for (const piece of text.split(/(?<=\n)/)) {
        append(piece);
        nextFrame();
      }
      expect(drawn(host)).toBe(expected);
      cleanup?.();
      cleanup = null;
    }
  });
});

describe('PlanPanel', () => {
  it('opens again where its list was read, and another plan opens at its top', () => {
    const plan = (prefix: string): Todo[] => Array.from({ length: 20 }, (_, i) => ({ id: `${prefix}${i}`, content: `step ${i}`, status: 'pending', priority: 'medium' }));
    const [todos, setTodos] = createSignal(plan('a'));
    const [expanded, setExpanded] = createSignal(true);
    const { host } = mount(() => <PlanPanel todos={todos()} expanded={expanded()} onToggle={() => setExpanded((open) => !open)} />);
    const list = () => host.querySelector<HTMLElement>('.plan-list');
    const toggleTwice = () => {
      fireEvent.click(getByRole(host, 'button', { name: t.kPlanCollapse }));
      expect(list()).toBeNull();
      fireEvent.click(getByRole(host, 'button', { name: t.kPlanExpand }));
    };
    list()!.scrollTop = 120;
    fireEvent.scroll(list()!);
    toggleTwice();
    expect(list()!.scrollTop).toBe(120);
    setTodos(plan('b'));
    toggleTwice();
    expect(list()!.scrollTop).toBe(0);
  });
});
