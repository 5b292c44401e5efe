// Links of a previewed HTML page: in-page anchors keep working inside the sandboxed frame, web
// links stay (the frame's click handler sends them to the browser), everything else is disabled.

const kSrcdocPrefix = 'about:srcdoc';

export function isInPageHref(href: string): boolean {
  return href.startsWith('#') || href.startsWith(`${kSrcdocPrefix}#`);
}

export function isWebHref(href: string): boolean {
  return /^https?:\/\//i.test(href);
}

/** The page with its links rewritten; the text itself when no link needed a change. */
export function rewriteHtmlLinks(html: string): string {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  let changed = false;
  for (const link of doc.querySelectorAll('a[href]')) {
    const href = link.getAttribute('href') ?? '';
    if (href.startsWith('#')) {
      link.setAttribute('href', `${kSrcdocPrefix}${href}`);
      link.removeAttribute('target');
      changed = true;
    } else if (isInPageHref(href) || isWebHref(href)) {
      continue;
    } else {
      link.removeAttribute('href');
      link.setAttribute('data-disabled-href', href);
      changed = true;
    }
  }
  return changed ? `<!DOCTYPE html>\n${doc.documentElement.outerHTML}` : html;
}

/** The fragment of an in-page link, percent-decoded ("" for the top of the page). */
export function fragmentOf(href: string): string {
  const raw = href.slice(href.indexOf('#') + 1);
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

export const kLinksBoundAttribute = 'data-preview-links-bound';

/**
 * Binds the link handling of a frame's document once: every click on a link is cancelled; in-page
 * links scroll, web links go to `openUrl`, anything else does nothing.
 */
export function bindFrameLinks(doc: Document, openUrl: (url: string) => void) {
  const root = doc.documentElement;
  if (!root || root.hasAttribute(kLinksBoundAttribute)) return;
  root.setAttribute(kLinksBoundAttribute, '');
  doc.addEventListener('click', (event) => {
    const target = event.target as Element | null;
    const link = target?.closest?.('a');
    if (!link) return;
    event.preventDefault();
    const href = link.getAttribute('href');
    if (!href) return;
    if (isInPageHref(href)) {
      const fragment = fragmentOf(href);
      if (!fragment) {
        doc.scrollingElement?.scrollTo({ top: 0 });
        return;
      }
      const element = doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0];
      element?.scrollIntoView();
    } else if (isWebHref(href)) {
      openUrl(href);
    }
  });
}
