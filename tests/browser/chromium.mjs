// Headless Chromium for the browser checks: Debian's chromium (CHROMIUM, else chromium or chromium-browser on
// PATH), driven by playwright-core, offline, with a profile of its own that is removed when it closes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM)');
}

// The switches every check starts Chromium with: offline-friendly, and without the sandbox only as root.
export function chromiumArgs() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// A persistent context (extra: more context options); close() also removes its profile.
export async function launch(extra = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'blockpage-chromium-'));
  const args = chromiumArgs();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(),
    headless: true,
    args,
    offline: true,
    ...extra,
  });
  const close = context.close.bind(context);
  context.close = async () => {
    try {
      await close();
    } finally {
      fs.rmSync(profile, { recursive: true, force: true });
    }
  };
  return context;
}
