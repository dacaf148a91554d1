// What the browser tests and the browser benchmark share: headless Chromium
// started as this machine needs, its downloads, a loopback server, the
// console program's DOL, and deterministic bytes.
import { execFile, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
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

// Every download of a page, as Chromium's own download path saves it: each
// file lands under its id in `folder` and is listed with its suggested name
// once its last byte is in.
export async function watchDownloads(page, folder) {
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  const names = new Map();
  const done = [];
  let waiting = [];
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' && event.state !== 'canceled') return;
    done.push({ name: names.get(event.guid), file: path.join(folder, event.guid), canceled: event.state === 'canceled' });
    waiting = waiting.filter(({ count, resolve }) => done.length < count || (resolve(), false));
  });
  return {
    done,
    // Resolves once `count` downloads have ended in all; fails after `seconds`.
    until: (count, seconds = 60) => new Promise((resolve, reject) => {
      if (done.length >= count) {
        resolve();
        return;
      }
      const timer = setTimeout(() => reject(new Error(`${done.length} of ${count} downloads arrived: ` +
        `${done.map((d) => d.name).join(', ')}; begun: ${[...names.values()].join(', ')}`)), seconds * 1000);
      waiting.push({ count, resolve: () => { clearTimeout(timer); resolve(); } });
    }),
  };
}

// The pages's folder served on a loopback port, for what a page opened from
// disk may not use (the origin-private file system).
export function serveFolder(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript' };
  const server = http.createServer((request, response) => {
    const file = path.join(folder, path.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' }).end(bytes);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => {
      server.close(done);
      server.closeAllConnections();
    }),
  })));
}

// The size and SHA-256 of the console program's DOL for each ROM (paths),
// made with the brevanta.bin of `folder`, several runs at a time.
export async function nativeDols(program, folder, roms) {
  const made = new Array(roms.length);
  let next = 0;
  const runner = async () => {
    for (let index = next++; index < roms.length; index = next++) {
      const dol = path.join(folder, `native-${index}.dol`);
      await new Promise((resolve, reject) => {
        const run = execFile(program, [path.resolve(roms[index])], { cwd: folder }, (error) =>
          (error ? reject(error) : resolve()));
        run.stdin.end(`${path.basename(dol)}\n`);
      });
      const bytes = fs.readFileSync(dol);
      fs.rmSync(dol);
      made[index] = { size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
    }
  };
  await Promise.all(Array.from({ length: Math.min(8, os.availableParallelism()) }, runner));
  return made;
}
