// The account and settings page: a navigation list beside one scrolling column of seven sections.
import { createSignal, For, onCleanup, onMount, type JSX } from 'solid-js';
import { AccountSection } from '../settings/ui/AccountSection';
import { BillingSection, PointsSection } from '../billing/ui/AccountSections';
import { ContactSection, GeneralSection } from '../settings/ui/GeneralSection';
import { PermissionSection } from '../settings/ui/PermissionSection';
import { SystemSection } from '../settings/ui/SystemSection';
import { BackIcon, ProductLogo } from '../settings/ui/icons';
import {
  activeSectionAt,
  isSectionId,
  kNavigationGroups,
  kNavigationScrollQuietMs,
  kSectionIds,
  kSectionScrollOffset,
  sectionLabel,
  type SectionId,
} from '../settings/sections';
import type { SettingsServices } from '../settings/services';
import { kBackToApp } from '../settings/texts';
import '../settings/ui/settings.css';

export interface SettingsPageProps {
  section: string;
  onClose: () => void;
  onOpenPricing: () => void;
  services: SettingsServices;
}

export function SettingsPage(props: SettingsPageProps) {
  const services = props.services;
  const initial: SectionId = isSectionId(props.section) ? props.section : 'account';
  const [active, setActive] = createSignal<SectionId>(initial);
  const anchors = new Map<SectionId, HTMLElement>();
  let scroller!: HTMLDivElement;
  let navigating = false;
  let quietTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(quietTimer));

  const topOf = (id: SectionId) => {
    const element = anchors.get(id);
    return element ? element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop : 0;
  };

  function onScroll() {
    if (navigating) {
      clearTimeout(quietTimer);
      quietTimer = setTimeout(() => (navigating = false), kNavigationScrollQuietMs);
      return;
    }
    setActive(
      activeSectionAt(
        kSectionIds.map((id) => ({ id, top: topOf(id) })),
        { scrollTop: scroller.scrollTop, scrollHeight: scroller.scrollHeight, clientHeight: scroller.clientHeight },
      ),
    );
  }

  function go(id: SectionId) {
    setActive(id);
    navigating = true;
    clearTimeout(quietTimer);
    quietTimer = setTimeout(() => (navigating = false), kNavigationScrollQuietMs);
    scroller.scrollTo?.({ top: topOf(id) - kSectionScrollOffset, behavior: 'smooth' });
  }

  onMount(() => {
    if (initial !== 'account') scroller.scrollTop = topOf(initial) - kSectionScrollOffset;
  });

  const sections: Record<SectionId, () => JSX.Element> = {
    account: () => <AccountSection services={services} />,
    points: () => (
      <PointsSection
        store={services.paid}
        user={services.auth.userInfo}
        refreshUserInfo={services.auth.refreshUserInfo}
        onOpenPricing={props.onOpenPricing}
        notices={services.toasts}
        track={services.track}
      />
    ),
    billing: () => <BillingSection store={services.paid} notices={services.toasts} />,
    general: () => <GeneralSection services={services} />,
    contact: () => <ContactSection services={services} />,
    system: () => <SystemSection services={services} />,
    permission: () => <PermissionSection services={services} />,
  };

  return (
    <section class="page page-settings" data-section={active()}>
      <aside class="settings-nav">
        <button type="button" class="settings-back" onClick={props.onClose}>
          <BackIcon size={16} />
          <ProductLogo size={20} />
          <span>{kBackToApp}</span>
        </button>
        <For each={kNavigationGroups}>
          {(group, index) => (
            <>
              {index() > 0 ? <hr class="settings-nav-divider" /> : null}
              <ul>
                <For each={group}>
                  {(id) => (
                    <li>
                      <button type="button" class="settings-nav-item" aria-current={active() === id ? 'true' : undefined} onClick={() => go(id)}>
                        {sectionLabel(id)}
                      </button>
                    </li>
                  )}
                </For>
              </ul>
            </>
          )}
        </For>
      </aside>
      <div class="settings-content" ref={scroller} onScroll={onScroll}>
        <For each={kSectionIds}>
          {(id) => (
            <section class="settings-section" id={`settings-${id}`} ref={(element) => anchors.set(id, element)} aria-labelledby={`settings-${id}-title`}>
              <h2 id={`settings-${id}-title`}>{sectionLabel(id)}</h2>
              {sections[id]()}
            </section>
          )}
        </For>
      </div>
    </section>
  );
}
