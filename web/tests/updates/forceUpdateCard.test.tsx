import { fireEvent } from '@testing-library/dom';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ForceUpdatePhase } from '../../src/updates/forceUpdate';
import { ForceUpdateCard } from '../../src/updates/ForceUpdateCard';
import * as t from '../../src/updates/updateTexts';

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

function renderCard(phase: ForceUpdatePhase, percent: number | null = null, failure: string | null = null) {
  const gate = {
    phase: () => phase,
    downloadPercent: () => percent,
    startUpdate: vi.fn(async () => {}),
    openFallbackDownloadPage: vi.fn(async () => {}),
    failureText: () => failure,
  };
  const host = document.createElement('div');
  document.body.appendChild(host);
  const dispose = render(() => <ForceUpdateCard gate={gate} />, host);
  cleanup = () => {
    dispose();
    host.remove();
  };
  return { host, gate };
}

describe('forced-update card', () => {
  it.each([
    { phase: 'prompt', percent: null, button: t.kStartUpdate, action: 'startUpdate' },
    { phase: 'ready', percent: null, button: t.kInstallAndRestart, action: 'startUpdate' },
    { phase: 'failed', percent: null, button: t.kFallbackDownload, action: 'openFallbackDownloadPage' },
    { phase: 'connecting', percent: null, status: t.kConnecting },
    { phase: 'downloading', percent: null, status: t.kDownloading },
    { phase: 'downloading', percent: 42, status: `${t.kDownloading}  42%` },
    { phase: 'installing', percent: null, status: t.kInstalling },
  ] as const)('$phase ($percent)', (c) => {
    const { host, gate } = renderCard(c.phase, c.percent);
    expect(host.querySelector('.force-update-notice')?.textContent).toBe(t.kForceUpdateNotice);
    const button = host.querySelector('button');
    const status = host.querySelector('[role="status"]');
    if ('action' in c) {
      expect(button?.textContent).toBe(c.button);
      expect(status).toBeNull();
      fireEvent.click(button!);
      expect(gate[c.action!]).toHaveBeenCalledTimes(1);
    } else {
      expect(button).toBeNull();
      expect(status?.textContent).toBe(c.status);
      expect(status?.getAttribute('aria-live')).toBe('polite');
    }
  });

  it.each([
    { phase: 'failed', shown: '请通过软件包管理器更新' },
    { phase: 'prompt', shown: null },
  ] as const)('the reason of a failed update shows only once it failed ($phase)', ({ phase, shown }) => {
    const { host } = renderCard(phase, null, '请通过软件包管理器更新');
    expect(host.querySelector('.force-update-failure')?.textContent ?? null).toBe(shown);
  });
});
