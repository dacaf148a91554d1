// What the browser tests and the browser benchmark share: headless Chromium
// started as this machine needs, and deterministic bytes.
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

// Chromium from CHROMIUM, or the first one on the PATH.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  throw new Error('no Chromium found: install it or set CHROMIUM');
}

// A headless Chromium with a fresh profile in `folder`, kept from reaching
// out on its own behalf.
export function launchChromium(folder) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(folder, 'profile')}`];
  // Chromium will not start as root inside its sandbox; users do not run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
}

// Deterministic bytes, every value from 0x00 to 0xFF among them.
export function pattern(size, seed) {
  const bytes = new Uint8Array(size);
  let state = (0x9e3779b9 ^ seed) >>> 0;
  for (let i = 0; i < size; i += 1) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}
