// The user menu at the foot of the task sidebar: the account's avatar and name; its menu opens
// upward with the credit balance and the ways into the pricing and settings pages.
import { createEffect, createSignal, onCleanup, Show } from 'solid-js';
import type { AccountEntry } from '../settings/accountContext';
import { formatCredits } from '../billing/format';
import * as t from '../settings/texts';
import { AvatarView } from '../settings/ui/AvatarView';
import '../settings/ui/settings.css';

export function UserMenu(props: { entry: AccountEntry }) {
  const services = props.entry.services;
  const [open, setOpen] = createSignal(false);
  let root!: HTMLDivElement;
  const user = () => services.auth.userInfo();
  const balance = () => {
    const credits = user()?.credits;
    return typeof credits === 'number' ? credits : null;
  };

  createEffect(() => {
    if (!open()) return;
    const onPointer = (e: PointerEvent) => !root.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey);
    onCleanup(() => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey);
    });
  });

  function toggle() {
    if (open()) return setOpen(false);
    setOpen(true);
    void services.auth.refreshUserInfo();
    services.track('profile_points_exposed', {
      source: 'user_menu',
      entry_source: 'profile_points',
      points_balance: balance(),
      membership_status: 'unknown',
    });
  }
  const choose = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  return (
    <div class="user-menu-anchor" ref={root}>
      <Show when={open()}>
        <div class="user-menu" role="menu" aria-label={t.kOpenUserMenu}>
          <div class="user-menu-head">
            <AvatarView url={user()?.avatar_url} loadImage={services.loadImage} size={32} />
            <span class="user-menu-name">{user()?.username ?? ''}</span>
          </div>
          <div class="user-menu-balance">
            <span>{t.kPointsBalance}</span>
            <b>{balance() === null ? t.kUnknownBalance : formatCredits(balance()!)}</b>
          </div>
          <button
            type="button"
            role="menuitem"
            class="user-menu-item"
            onClick={choose(() => {
              services.track('profile_get_more_points_clicked', { entry_source: 'profile_points', points_balance: balance() });
              props.entry.openPricing('profile_points');
            })}
          >
            {t.kGetMorePoints}
          </button>
          <button type="button" role="menuitem" class="user-menu-item" onClick={choose(() => props.entry.openSettings('contact'))}>
            {t.kSectionLabels.contact}
          </button>
          <button type="button" role="menuitem" class="user-menu-item" onClick={choose(() => props.entry.openSettings('account'))}>
            {t.kSettings}
          </button>
        </div>
      </Show>
      <button type="button" class="user-menu-trigger" aria-label={t.kOpenUserMenu} aria-haspopup="menu" aria-expanded={open()} onClick={toggle}>
        <AvatarView url={user()?.avatar_url} loadImage={services.loadImage} size={28} />
        <span class="user-menu-name">{user()?.username ?? ''}</span>
      </button>
    </div>
  );
}
