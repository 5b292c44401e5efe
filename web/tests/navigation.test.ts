import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { createNavigation, type Navigation } from '../src/app/navigation';

function setup(hidden: string[] = []) {
  return createRoot(() => {
    const selected: string[] = [];
    const navigation = createNavigation({
      hiddenSessionIds: () => new Set(hidden),
      selectSession: async (id) => void selected.push(id),
      refreshPendingPermissions: async () => {},
      canOpenTask: () => false,
    });
    return { navigation, selected };
  });
}

describe('the page switch', () => {
  const cases: { name: string; steps: (n: Navigation) => void; shown: [page: string, section: string, source: string] }[] = [
    {
      name: 'pricing opened from the settings goes back to the settings',
      steps: (n) => {
        n.openSettings('account');
        n.openPricingFromSettings();
        n.closePricing();
      },
      shown: ['settings', 'points', 'profile_points'],
    },
    {
      name: 'pricing opened from the session page goes back to it',
      steps: (n) => {
        n.openPricing('composer');
        n.closePricing();
      },
      shown: ['session', 'account', 'composer'],
    },
    { name: 'pricing without a source counts as opened from the profile', steps: (n) => n.openPricing(), shown: ['pricing', 'account', 'profile_points'] },
    {
      name: 'settings opened without a section keep the last one',
      steps: (n) => {
        n.openSettings('about');
        n.closeSettings();
        n.openSettings();
      },
      shown: ['settings', 'about', 'unknown'],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const { navigation } = setup();
      c.steps(navigation);
      expect([navigation.page(), navigation.settingsSection(), navigation.pricingSource()]).toEqual(c.shown);
    });
  }

  it('opens a waiting task on the session page and scrolls to its request, unless a deletion hides it', () => {
    const { navigation, selected } = setup(['gone']);
    navigation.openSettings();
    navigation.viewPendingTask('gone');
    expect([navigation.page(), navigation.scrollToPermissionTrigger(), selected]).toEqual(['settings', 0, []]);
    navigation.viewPendingTask('A');
    expect([navigation.page(), navigation.scrollToPermissionTrigger(), selected]).toEqual(['session', 1, ['A']]);
  });
});
