// The right sidebar's width rules.
import type { KeyValueStorage } from '../stores/workspace/storage';
import { kRightSidebarWidthKey } from '../shell/localKeys';

export const kSidebarMinWidth = 250;
export const kSidebarMaxWidth = 640;
export const kSidebarDefaultWidth = 250;
/** Below this window width the sidebar closes. */
export const kSidebarCollapseBelow = 950;
export const kReadingHoldMs = 380;

export function clampSidebarWidth(width: number): number {
  return Math.min(kSidebarMaxWidth, Math.max(kSidebarMinWidth, width));
}

/** The stored width: a finite positive number clamped to the allowed range, else the default. */
export function parseStoredWidth(text: string | null | undefined): number {
  const value = Number(text ?? '');
  if (text == null || text.trim() === '' || !Number.isFinite(value) || value <= 0) return kSidebarDefaultWidth;
  return clampSidebarWidth(value);
}

export function readSidebarWidth(storage: Pick<KeyValueStorage, 'getItem'>): number {
  try {
    return parseStoredWidth(storage.getItem(kRightSidebarWidthKey));
  } catch {
    return kSidebarDefaultWidth;
  }
}

export function storeSidebarWidth(storage: Pick<KeyValueStorage, 'setItem'>, width: number) {
  try {
    storage.setItem(kRightSidebarWidthKey, String(Math.round(width)));
  } catch {
    // A full or unavailable store only loses the width.
  }
}
