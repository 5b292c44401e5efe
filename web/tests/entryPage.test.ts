// @vitest-environment node
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { kDefaultDeploymentHosts } from '../build/deployment';
import { atPolyfillSource, contentSecurityPolicy, renderEntryPage, scriptHashSource } from '../build/entryPage';

/** Runs the preparation script in a fresh realm whose arrays, strings and typed arrays lack `at`. */
function realmWithPolyfill() {
  const context: Record<string, unknown> = {};
  runInNewContext(
    `for (const name of ['Array','String','Int8Array','Uint8Array','Float64Array','BigInt64Array']) delete globalThis[name].prototype.at;`,
    context,
  );
  runInNewContext(atPolyfillSource(), context);
  return (code: string) => runInNewContext(code, context);
}

describe('the at preparation script', () => {
  const run = realmWithPolyfill();
  const cases: { name: string; code: string; expected: unknown }[] = [
    { name: 'empty array from the end', code: '[].at(-1)', expected: undefined },
    { name: 'string from the end', code: '"abc".at(-1)', expected: 'c' },
    { name: 'non-numeric index reads as the first element', code: '[1,2].at("x")', expected: 1 },
    { name: 'index past the end', code: '[1,2].at(2)', expected: undefined },
    { name: 'index before the start', code: '[1,2].at(-3)', expected: undefined },
    { name: 'fractional index is not truncated', code: '[1,2].at(1.5)', expected: undefined },
    { name: 'typed array', code: 'new Uint8Array([5,6]).at(-1)', expected: 6 },
    { name: 'big integer array', code: 'String(new BigInt64Array([7n]).at(0))', expected: '7' },
  ];
  for (const c of cases) it(c.name, () => expect(run(c.code)).toBe(c.expected));

  it('throws the TypeError of a missing receiver', () => {
    expect(() => run('Array.prototype.at.call(null, 0)')).toThrow('Cannot convert undefined or null to object');
    expect(run('(() => { try { Array.prototype.at.call(undefined) } catch (e) { return e instanceof TypeError } })()')).toBe(true);
  });

  it('defines a non-enumerable method and leaves an existing one alone', () => {
    expect(run('Object.getOwnPropertyDescriptor(Array.prototype, "at").enumerable')).toBe(false);
    const context: Record<string, unknown> = {};
    runInNewContext('Array.prototype.at = function () { return "native"; };', context);
    runInNewContext(atPolyfillSource(), context);
    expect(runInNewContext('[1].at(0)', context)).toBe('native');
  });
});

describe('the entry page', () => {
  const html = renderEntryPage('<head><!--content-security-policy--><!--at-polyfill--></head>', kDefaultDeploymentHosts, true);
  const policy = /content="([^"]*)"/.exec(html)?.[1] ?? '';
  const inline = /<script>([\s\S]*?)<\/script>/.exec(html)?.[1] ?? '';

  it('admits the inline script by the hash of exactly what it inlines', () => {
    expect(policy).toContain(scriptHashSource(inline));
  });

  it('keeps remote pictures, plugins and base rewrites out', () => {
    const directives = Object.fromEntries(policy.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1)]));
    expect(directives['img-src']).toEqual(["'self'", 'data:', 'blob:', 'asset:']);
    expect(directives['object-src']).toEqual(["'none'"]);
    expect(directives['base-uri']).toEqual(["'none'"]);
    expect(directives['script-src']).not.toContain("'unsafe-inline'");
  });

  it('builds the policy from the configured hosts', () => {
    const text = contentSecurityPolicy({ captchaOrigins: ['https://c.test'], analyticsOrigins: ['https://a.test'], paymentFrameOrigins: [] }, []);
    expect(text).toContain("script-src 'self' https://c.test;");
    expect(text).toContain("connect-src 'self' https://a.test https://c.test;");
    expect(text).toContain("img-src 'self' data: blob: asset:;");
  });
});
