import { createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { afterEach, describe, expect, it } from 'vitest';
import type { ExpertCatalogStore } from '../src/experts/catalogStore';
import type { ExpertTask, TaskPhase } from '../src/experts/controller';
import type { ExpertStore } from '../src/experts/expertStore';
import { ExpertHeading, ExpertOwnershipSlot, ExpertTaskSlot } from '../src/experts/ui/ConversationExperts';
import { ExpertUiContext, type ExpertUi } from '../src/experts/ui/context';
import * as t from '../src/texts';
import { flush } from './support/deferred';
import { expert } from './support/experts';

const target = expert('data-analyst', { name: '数据分析专员' });

function task(phase: TaskPhase, withOffer: boolean): ExpertTask {
  return {
    sessionId: 'S',
    logicalTurnId: 'turn-1',
    inputs: [],
    selected: null,
    actual: null,
    phase,
    error: null,
    offer: withOffer
      ? {
          requestId: 'req-1',
          expiresAt: 30_000,
          target,
          question: { kind: 'recommend', expertId: target.id, originalQuestion: '', text: '更合适', accept: '接受', decline: '拒绝' },
        }
      : null,
  };
}

function mount(initial: ExpertTask | null) {
  const [turn, setTurn] = createSignal(initial);
  const [blocked, setBlocked] = createSignal(false);
  const resolved: [string, string, boolean][] = [];
  const events: string[] = [];
  let retries = 0;
  const ui = {
    experts: {
      turns: () => new Map(turn() ? [['S', turn()!]] : []),
      resolve: async (sessionId: string, requestId: string, accepted: boolean) => void resolved.push([sessionId, requestId, accepted]),
      ownershipBlocked: blocked,
      ownershipRetrying: () => false,
      retryOwnership: async () => void (retries += 1),
    } as unknown as ExpertStore,
    catalog: {} as ExpertCatalogStore,
    loadIcon: async () => null,
    track: (event: string) => events.push(event),
    toast: () => {},
    introSuspended: () => false,
    fullscreen: () => false,
  } satisfies ExpertUi;
  const host = document.createElement('div');
  document.body.append(host);
  render(
    () => (
      <ExpertUiContext.Provider value={ui}>
        <ExpertOwnershipSlot />
        <ExpertTaskSlot sessionId="S" now={() => 10_000} />
        <ExpertHeading expert={target} running />
      </ExpertUiContext.Provider>
    ),
    host,
  );
  return { host, setTurn, setBlocked, resolved, events, retries: () => retries };
}

describe('the expert parts of the conversation', () => {
  afterEach(() => document.body.replaceChildren());

  it.each<[string, ExpertTask | null, boolean, boolean]>([
    ['a waiting offer', task('waiting', true), true, false],
    ['a task being initialized', task('initializing', false), false, true],
    ['a task preparing its continuation', task('preparing', false), false, true],
    ['a running task', task('executing', false), false, false],
    ['no task', null, false, false],
  ])('%s: the card or the preparing line', (_name, initial, card, preparing) => {
    const view = mount(initial);
    expect(view.host.querySelector('.expert-offer') !== null).toBe(card);
    expect(view.host.querySelector('.expert-preparing') !== null).toBe(preparing);
  });

  it('answers the card for its conversation and request, and reports the card shown once', async () => {
    const view = mount(task('waiting', true));
    expect(view.host.querySelector('.expert-offer-decline')!.textContent).toBe(t.offerDeclineText('recommend', 20));
    view.host.querySelector<HTMLButtonElement>('.expert-offer-accept')!.click();
    await flush();
    expect(view.resolved).toEqual([['S', 'req-1', true]]);
    expect(view.events).toEqual(['expert_recommendation_exposure']);
  });

  it('heads a message with the expert that ran, as text', () => {
    const view = mount(null);
    expect(view.host.querySelector('.expert-heading-name')!.textContent).toBe('数据分析专员');
    expect(view.host.querySelector('.expert-heading-working')!.textContent).toContain(t.kExpertWorking);
  });

  it('shows the recovery banner while the runtime switch is blocked, with its retry', () => {
    const view = mount(null);
    expect(view.host.querySelector('.expert-ownership-banner')).toBeNull();
    view.setBlocked(true);
    view.host.querySelector<HTMLButtonElement>('.expert-ownership-banner button')!.click();
    expect(view.retries()).toBe(1);
  });
});
