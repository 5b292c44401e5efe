import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it } from 'vitest';
import type { Expert } from '../src/bridge/commands';
import { buildCapsules } from '../src/experts/quickPrompts';
import { QuickPromptRow } from '../src/experts/ui/QuickPromptRow';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { expert } from './support/experts';

const ppt = expert('ppt', { name: 'PPT设计师' });

function mount(initial: Expert[] | null, afterRefresh: Expert[] | null) {
  const [experts, setExperts] = createSignal(initial);
  const texts: string[] = [];
  const selected: string[] = [];
  let refreshes = 0;
  const host = document.createElement('div');
  document.body.append(host);
  render(
    () => (
      <QuickPromptRow
        capsules={() => buildCapsules(experts())}
        refresh={async () => {
          refreshes += 1;
          setExperts(afterRefresh);
        }}
        setComposerText={(text) => texts.push(text)}
        select={(e) => selected.push(e.id)}
        taskId={null}
        disabled={false}
        track={() => {}}
      />
    ),
    host,
  );
  const capsule = host.querySelector<HTMLButtonElement>(`[aria-label="${t.quickPromptLabel('PPT 设计师', '做一份年终汇报 PPT')}"]`)!;
  return { host, capsule, texts, selected, refreshes: () => refreshes };
}

describe('the quick prompt row', () => {
  afterEach(() => document.body.replaceChildren());

  it.each<[string, Expert[] | null, Expert[] | null, string[], number]>([
    ['a matching expert', [ppt], [ppt], ['ppt'], 0],
    ['a match only after the refresh', null, [ppt], ['ppt'], 1],
    ['no match even after the refresh', [], [], [], 1],
  ])('fills the composer and selects: %s', async (_name, initial, afterRefresh, selected, refreshes) => {
    const row = mount(initial, afterRefresh);
    row.capsule.click();
    await flush();
    expect(row.texts).toEqual([buildCapsules(null)[0]!.prompt.text]);
    expect([row.selected, row.refreshes()]).toEqual([selected, refreshes]);
  });
});
