// Word documents often draw list bullets with private-use characters of symbol fonts that the
// page does not have; the rendered style rules get visible characters instead.

const kBulletGlyphs: Record<number, string> = {
  0xf0b7: '•',
  0xf0a7: '▪',
  0xf0a8: '□',
  0xf0d8: '➢',
  0xf0fc: '✓',
  0xf076: '❖',
  0xf0b2: '■',
};

/** The `content` value with its private-use bullets replaced, or null when it holds none. */
export function replaceBulletGlyphs(content: string): string | null {
  let changed = false;
  const out = content.replace(/[\uf000-\uf0ff]/g, (ch) => {
    changed = true;
    return kBulletGlyphs[ch.charCodeAt(0)] ?? '•';
  });
  return changed ? out : null;
}

/** Mends every style rule of the document whose `content` holds a private-use bullet. */
export function mendWordBullets(doc: Document) {
  for (const sheet of Array.from(doc.styleSheets)) {
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      continue;
    }
    for (const rule of Array.from(rules)) {
      const style = (rule as CSSStyleRule).style;
      if (!style) continue;
      const replaced = replaceBulletGlyphs(style.getPropertyValue('content'));
      if (replaced === null) continue;
      style.setProperty('content', replaced);
      style.removeProperty('font-family');
    }
  }
}
