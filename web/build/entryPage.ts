// Build step for the entry page: inlines the `at` preparation script and writes the page's
// content-security policy, with the script's hash, so the two can never drift apart.
import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';
import { kAtPolyfillSource } from './atPolyfill.ts';
import type { DeploymentHosts } from './deployment.ts';

/** The scheme through which the page loads attachment pictures from disk. */
export const kAttachmentAssetScheme = 'asset:';

export const kAtPolyfillPlaceholder = '<!--at-polyfill-->';
export const kCspPlaceholder = '<!--content-security-policy-->';

export function atPolyfillSource(): string {
  return kAtPolyfillSource;
}

/** The CSP source expression that admits exactly this inline script. */
export function scriptHashSource(code: string): string {
  return `'sha256-${createHash('sha256').update(code, 'utf8').digest('base64')}'`;
}

export function contentSecurityPolicy(hosts: DeploymentHosts, inlineScriptHashes: string[]): string {
  const directives: [string, string[]][] = [
    ['default-src', ["'self'"]],
    ['script-src', ["'self'", ...inlineScriptHashes, ...hosts.captchaOrigins]],
    // Code highlighting, document previews and the editor set style attributes; styles cannot run code.
    ['style-src', ["'self'", "'unsafe-inline'", ...hosts.captchaOrigins]],
    // Pictures come from the application, generated data and attachments on disk; never from a
    // remote host, so an answer cannot make the page fetch an address (the interface's own
    // pictures, QR codes included, are bundled or generated in the page).
    ['img-src', ["'self'", 'data:', 'blob:', kAttachmentAssetScheme]],
    ['font-src', ["'self'", 'data:']],
    ['connect-src', ["'self'", ...hosts.analyticsOrigins, ...hosts.captchaOrigins]],
    ['frame-src', ["'self'", ...hosts.paymentFrameOrigins]],
    ['worker-src', ["'self'", 'blob:']],
    ['object-src', ["'none'"]],
    ['base-uri', ["'none'"]],
    ['form-action', ["'self'"]],
  ];
  return directives.map(([name, sources]) => `${name} ${[...new Set(sources)].join(' ')}`).join('; ');
}

const escapeAttribute = (text: string) => text.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

export function renderEntryPage(html: string, hosts: DeploymentHosts, withPolicy: boolean): string {
  const code = atPolyfillSource();
  const script = `<script>${code}</script>`;
  const policy = withPolicy
    ? `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(contentSecurityPolicy(hosts, [scriptHashSource(code)]))}" />`
    : '';
  return html.replace(kCspPlaceholder, policy).replace(kAtPolyfillPlaceholder, script);
}

export function entryPagePlugin(hosts: DeploymentHosts): Plugin {
  let withPolicy = true;
  return {
    name: 'dravnel-entry-page',
    configResolved(config) {
      // The development server injects its own inline scripts and styles; only builds carry the policy.
      withPolicy = config.command === 'build';
    },
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => renderEntryPage(html, hosts, withPolicy),
    },
  };
}

/** Font files of the interface family that WebKit never asks for (it reads woff2). */
export function dropWoffFallbacks(): Plugin {
  return {
    name: 'dravnel-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/@fontsource\/[^/]+\/\d+\.css$/.test(id.split('?')[0])) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\('woff'\)/g, ''), map: null };
    },
  };
}
