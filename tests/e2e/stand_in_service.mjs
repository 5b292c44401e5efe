// The stand-in service on the port of the deployment the application was built with, started the
// way scripts/run starts it. Tests that need it skip when the deployment is not on the loopback.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const configFile = process.env.DRAVNEL_APP_CONFIG;
const simBinary = process.env.DRAVNEL_SERVICE_SIM;

function loopbackService() {
  if (!configFile || !simBinary) return null;
  const url = new URL(JSON.parse(readFileSync(configFile, 'utf8')).service.api_base_url);
  return /^(127\.\d+\.\d+\.\d+|localhost)$/.test(url.hostname) ? url : null;
}

/** The service address the application uses, or null when it is not a loopback stand-in. */
export const apiBase = loopbackService();
export const standInSkip = apiBase ? false : 'the application is built for a service that is not on the loopback address';

// The configured port is fixed at build time; another run on this machine may hold it for a while.
export async function startStandIn(extraArgs = []) {
  const deadline = Date.now() + 180_000;
  for (;;) {
    const child = spawn(path.join(repo, 'scripts/stand-in-service'), [configFile, simBinary, ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    const started = await new Promise((resolve) => {
      child.on('exit', () => resolve(false));
      const poll = setInterval(() => {
        if (out.includes('listening on')) {
          clearInterval(poll);
          resolve(true);
        }
      }, 50);
      child.on('exit', () => clearInterval(poll));
    });
    if (started) {
      /** Everything the stand-in wrote on its standard output so far. */
      child.output = () => out;
      return child;
    }
    if (Date.now() > deadline) throw new Error(`the stand-in service could not take ${apiBase.host}`);
    await sleep(2000);
  }
}

// The stand-in's tokens of a signed-in test user (the test code signs any number in).
export async function standInTokens(mobilePhone) {
  const response = await fetch(`${apiBase.origin}/api/auth/tokens`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ mobile_phone: mobilePhone, otp: '123456', channel: 1 }),
  });
  if (response.status !== 200) throw new Error(`the stand-in did not sign ${mobilePhone} in: ${response.status}`);
  return response.json();
}
