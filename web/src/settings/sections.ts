// The settings page's sections and which one the navigation marks while the content scrolls.
import { kSectionLabels } from './texts';

export const kSectionIds = ['account', 'points', 'billing', 'general', 'contact', 'system', 'permission'] as const;
export type SectionId = (typeof kSectionIds)[number];

/** The navigation shows the first five, a divider, then the last two. */
export const kNavigationGroups: SectionId[][] = [kSectionIds.slice(0, 5), kSectionIds.slice(5)];

export const sectionLabel = (id: SectionId) => kSectionLabels[id];
export const isSectionId = (text: string): text is SectionId => (kSectionIds as readonly string[]).includes(text);

/** A section's top sits this far below the top of the scroll area after a navigation click. */
export const kSectionScrollOffset = 60;
/** Scroll events after a navigation click are ignored until this long after the last one. */
export const kNavigationScrollQuietMs = 100;

export interface ScrollMetrics {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

/** The section the navigation marks: the last at the end of the content, else the last one whose
 * top is at or above the scroll position plus the offset (the first when none is). */
export function activeSectionAt(tops: { id: SectionId; top: number }[], metrics: ScrollMetrics): SectionId {
  if (metrics.scrollHeight - metrics.scrollTop - metrics.clientHeight <= 1) return kSectionIds[kSectionIds.length - 1];
  let active: SectionId = kSectionIds[0];
  for (const { id, top } of tops) if (top <= metrics.scrollTop + kSectionScrollOffset) active = id;
  return active;
}
