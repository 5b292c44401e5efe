// Quick-wake combinations: taking one from a key press while capturing, and showing one as key caps.

export interface KeyPress {
  code: string;
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const kModifierKeys = new Set(['Alt', 'Control', 'Shift', 'Meta']);
const kNamedKeys = new Set([
  'Space', 'Enter', 'Tab', 'Escape', 'Backspace', 'Delete', 'Insert', 'Home', 'End', 'PageUp', 'PageDown',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight',
]);
const kPunctuation: Record<string, string> = {
  Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/', Backquote: '`',
};

/** The key part of a combination from the physical key code, or null for a key that has none. */
export function keyFromCode(code: string): string | null {
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1];
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  if (/^F[1-9][0-9]?$/.test(code)) return code;
  if (kNamedKeys.has(code)) return code;
  return kPunctuation[code] ?? null;
}

/** The combination a press makes: modifiers (Control, Alt, Shift, Super) then the key; null when
 * it is a modifier alone, has no modifier, or a key without a name. */
export function combinationOf(press: KeyPress): string | null {
  if (kModifierKeys.has(press.key)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Control');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  if (press.metaKey) parts.push('Super');
  if (parts.length === 0) return null;
  const key = keyFromCode(press.code);
  return key === null ? null : [...parts, key].join('+');
}

const kMacCaps: Record<string, string> = { Control: '⌃', Alt: '⌥', Shift: '⇧', Super: '⌘' };
const kOtherCaps: Record<string, string> = { Control: 'Ctrl', Alt: 'Alt', Shift: 'Shift', Super: 'Win' };

export function keyCaps(combination: string, platform: string): string[] {
  if (combination === '') return [];
  const names = platform === 'macos' ? kMacCaps : kOtherCaps;
  return combination.split('+').map((part) => names[part] ?? part.toUpperCase());
}

/** Combinations the system keeps for itself on macOS. */
export const kMacRefusedCombinations = new Set(['Super+Q', 'Control+Super+Q', 'Shift+Super+Q', 'Alt+Shift+Super+Q']);
