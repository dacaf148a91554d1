#!/usr/bin/env node
// Times the web page on a whole library against the console program's loop
// (docs/console.md) followed by `zip -1` of its DOLs, on the same files: N
// realistic ROMs (0.25–2 MiB) with a realistic data file (head 256 KiB,
// middle 2 MiB, tail 64 KiB: DOLs of 6.3 MiB), in each browser engine on the
// paths it offers.
//
//   node bench/web_batch.mjs [--page build-web/web/index.html] [--program build/brevanta-dol]
//                            [--sizes 10,100,1000] [--engines chromium,firefox,webkit]
//                            [--delivery parts,folder,zip-file] [--cores N]
//
// On a machine like most people's, run it pinned to two cores, and tell the
// browsers so: `taskset -c 0,1 node bench/web_batch.mjs --cores 2`.
//
// For the page: from the click until the last byte is delivered (the last zip
// part on disk, or the batch's end when it saves into a folder or one zip
// file, since it waits for each write), the longest stall of the page's
// thread meanwhile (and in Chromium its longest task), and the browser's peak
// memory: the proportional set sizes of all its processes added up, sampled
// twice a second. "parts" is the zip in parts through the browser's own
// download path, the one way that Firefox and WebKit offer; "folder" and
// "zip-file" are Chromium's File System Access paths, on a page served on a
// loopback port saving into the origin-private file system (headless Chromium
// cannot answer a picker). Every DOL that the page delivers is checked
// against the program's, every row shown as made against a DOL on disk under
// the name the row shows, and its zips' size (all parts together) is given
// against zip -1's.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import { Unzip, UnzipInflate } from 'fflate';
import {
  dataFileOf, launch, pattern, pickersInPrivateFolder, privateFileSize, privateFolderHashes, serveFolder,
} from '../tests/browser.mjs';

const { values: options } = parseArgs({
  options: {
    page: { type: 'string', default: 'build-web/web/index.html' },
    program: { type: 'string', default: 'build/brevanta-dol' },
    sizes: { type: 'string', default: '10,100,1000' },
    engines: { type: 'string', default: 'chromium,firefox,webkit' },
    delivery: { type: 'string', default: 'parts,folder,zip-file' },
    cores: { type: 'string' },
  },
});
const program = path.resolve(options.program);
const pageFile = path.resolve(options.page);
const KiB = 1024;
const MiB = 1024 * KiB;
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
// What only Chromium offers, and so is measured there alone.
const chromiumOnly = new Set(['folder', 'zip-file']);

// The SHA-256 of every DOL in a folder, by name.
function hashesOfFolder(folder) {
  const found = new Map();
  for (const name of fs.readdirSync(folder)) {
    if (name.endsWith('.dol')) found.set(name, sha256(fs.readFileSync(path.join(folder, name))));
  }
  return found;
}

// The SHA-256 of every entry of a zip file, read a slice at a time.
function hashesOfZip(file) {
  const found = new Map();
  const unzip = new Unzip((entry) => {
    const hash = createHash('sha256');
    entry.ondata = (error, chunk, final) => {
      if (error) throw error;
      hash.update(chunk);
      if (final) found.set(entry.name, hash.digest('hex'));
    };
    entry.start();
  });
  unzip.register(UnzipInflate);
  const descriptor = fs.openSync(file, 'r');
  const slice = Buffer.alloc(16 * MiB);
  try {
    for (;;) {
      const length = fs.readSync(descriptor, slice, 0, slice.length, null);
      unzip.push(new Uint8Array(slice.subarray(0, length)), length === 0);
      if (length === 0) break;
    }
  } finally {
    fs.closeSync(descriptor);
  }
  return found;
}

// The proportional set size of a process and all its descendants, in bytes.
function treeMemory(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const visit = (pid) => {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * KiB;
    } catch {
      // gone meanwhile
    }
    (children.get(pid) ?? []).forEach(visit);
  };
  visit(rootPid);
  return total;
}

// Waits until `count` finished files are in `folder` and none has grown for
// two seconds (WebKit writes a download under its final name as it goes);
// gives their paths. Fails after ten minutes.
async function landed(folder, count) {
  let last = null;
  let since = Date.now();
  for (const deadline = Date.now() + 600_000; ; ) {
    if (Date.now() > deadline) throw new Error(`FAIL: ${count} downloads did not land in ${folder}`);
    const names = fs.readdirSync(folder);
    const state = names.map((name) => `${name}:${fs.statSync(path.join(folder, name)).size}`).join('/');
    if (state !== last) since = Date.now();
    last = state;
    const finished = names.filter((name) => !/\.(crdownload|part)$/.test(name));
    if (finished.length === count && finished.length === names.length && Date.now() - since > 2000) {
      return finished.map((name) => path.join(folder, name));
    }
    await sleep(200);
  }
}

// In the page, before the click: the batch's end, the longest stall of the
// page's thread (a timer that should fire every 10 ms), and in Chromium the
// longest task.
function watchPage() {
  const bench = { ended: null, stall: 0, longestTask: 0 };
  window.bench = bench;
  const results = document.querySelector('#results');
  new MutationObserver(() => {
    if (results.dataset.runs === '1') bench.ended ??= Date.now();
  }).observe(results, { attributes: true, attributeFilter: ['data-runs'] });
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    bench.stall = Math.max(bench.stall, now - last - 10);
    last = now;
  }, 10);
  if (PerformanceObserver.supportedEntryTypes.includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) bench.longestTask = Math.max(bench.longestTask, entry.duration);
    }).observe({ type: 'longtask' });
  }
}

// Chromium keeps the origin-private file system as plain files in its
// profile: the one of the zip's size is the zip.
function fileOfSize(folder, size) {
  for (const entry of fs.readdirSync(folder, { withFileTypes: true, recursive: true })) {
    const file = path.join(entry.path, entry.name);
    if (entry.isFile() && fs.statSync(file).size === size) return file;
  }
  throw new Error(`no file of ${size} bytes in ${folder}`);
}

async function measurePage(engine, delivery, chosen, expected, folder) {
  const scratch = fs.mkdtempSync(path.join(folder, `${engine}-${delivery}-`));
  const browser = await launch(engine, scratch, { cores: options.cores && Number(options.cores) });
  const served = chromiumOnly.has(delivery) ? await serveFolder(path.dirname(pageFile)) : null;
  const downloads = path.join(scratch, 'downloads');
  let peak = 0;
  // Reading every process's memory map costs time of its own: twice a second is enough for a batch.
  const sampler = setInterval(() => { peak = Math.max(peak, treeMemory(browser.pid)); }, 500);
  try {
    const page = await browser.open(served ? `${served.origin}/index.html` : pathToFileURL(pageFile).href);
    await page.choose('#data-file', [path.join(folder, 'brevanta.bin')]);
    await page.choose('#roms', chosen);
    await page.waitFor((n) => document.querySelectorAll('.output-name').length === n &&
      [...document.querySelectorAll('.output-name')].every((input) => input.value !== ''), chosen.length);
    // (A browser with one way of saving shows no choice of it.)
    await page.evaluate((value) => { document.querySelector(`input[name=delivery][value=${value}]`).checked = true; },
      delivery === 'parts' ? 'links' : delivery);
    await page.evaluate(watchPage);
    if (served) await page.evaluate(pickersInPrivateFolder);
    await sleep(1000); // no person clicks sooner
    const idle = treeMemory(browser.pid);
    const cores = await page.evaluate(() => navigator.hardwareConcurrency);
    peak = idle;

    const start = Date.now();
    await page.click('#create');
    let ended = null;
    while (!(ended = await page.evaluate(() => window.bench.ended))) await sleep(100);
    const parts = await page.evaluate(() => document.querySelectorAll('a.download-all').length);
    // A single part is held for a click; more are handed over as each is complete.
    if (parts === 1) await page.click('a#download-all');
    const files = delivery === 'parts' ? await landed(downloads, parts) : [];
    const end = Math.max(ended, ...files.map((file) => fs.statSync(file).mtimeMs));
    clearInterval(sampler);
    const { stall, longestTask } = await page.evaluate(() => window.bench);
    const made = await page.evaluate(() => document.querySelectorAll('li.result.made').length);
    if (made !== chosen.length) throw new Error(`FAIL: the page made ${made} of ${chosen.length}`);

    // Every DOL delivered, checked against the program's.
    const delivered = new Map();
    let zipBytes = 0;
    if (delivery === 'folder') {
      for (const [name, hash] of Object.entries(await page.evaluate(privateFolderHashes, 'sd-card'))) delivered.set(name, hash);
    } else {
      const zips = delivery === 'zip-file'
        ? [fileOfSize(path.join(scratch, 'profile'), await page.evaluate(privateFileSize, 'brevanta-dols.zip'))] : files;
      for (const zip of zips) for (const [name, hash] of hashesOfZip(zip)) delivered.set(name, hash);
      zipBytes = zips.reduce((sum, zip) => sum + fs.statSync(zip).size, 0);
    }
    for (const [name, hash] of delivered) {
      if (expected.get(name) !== hash) throw new Error(`FAIL: ${name} differs from the program's DOL`);
    }
    if (delivered.size !== chosen.length) throw new Error(`FAIL: ${delivered.size} of ${chosen.length} DOLs delivered`);
    // Each row shown as made is on disk under the name it shows.
    const shown = await page.evaluate(() => [...document.querySelectorAll('li.result.made .output-name')].map((field) => field.value));
    const notSaved = shown.filter((name) => !delivered.has(name));
    if (shown.length !== delivered.size || notSaved.length > 0) {
      throw new Error(`FAIL: ${shown.length} rows shown as made, ${notSaved.length} of them not on disk under their names (${notSaved.slice(0, 3).join(', ')})`);
    }
    // The makers, one for each core the page was told of up to 8, and the zip worker.
    const workers = Math.min(8, cores) + (delivery === 'folder' ? 0 : 1);
    return { pageTime: end - start, stall, longestTask, peak, idle, parts, cores, workers, zipBytes };
  } finally {
    clearInterval(sampler);
    await browser.close();
    await served?.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// The page's zips, all parts together, against zip -1's one zip of the same DOLs.
const sizeAgainst = (bytes, zipOneBytes) =>
  `${(bytes / MiB).toFixed(1)} MiB, ${(100 * (bytes / zipOneBytes - 1)).toFixed(2)}% against zip -1's`;

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-web-batch-'));
const results = [];
try {
  fs.writeFileSync(path.join(folder, 'brevanta.bin'),
    dataFileOf(pattern(256 * KiB, 2), pattern(2 * MiB, 3), pattern(64 * KiB, 4)));
  // ROMs of 0.25 to 2 MiB, cut from one stretch of bytes that do not compress, each starting with its number.
  const stretch = Buffer.from(pattern(4 * MiB, 5));
  const largest = Math.max(...options.sizes.split(',').map(Number));
  const romFolder = path.join(folder, 'roms');
  fs.mkdirSync(romFolder);
  const roms = [];
  for (let index = 0; index < largest; index += 1) {
    const size = 256 * KiB + ((index * 7919) % 1793) * KiB;
    const rom = Buffer.from(stretch.subarray((index * 4099) % (2 * MiB), (index * 4099) % (2 * MiB) + size));
    rom.writeUInt32BE(index, 0);
    const file = path.join(romFolder, `Game ${String(index + 1).padStart(4, '0')} (World).md`);
    fs.writeFileSync(file, rom);
    roms.push(file);
  }

  for (const count of options.sizes.split(',').map(Number)) {
    const chosen = roms.slice(0, count);
    // The console: the loop of docs/console.md, then zip -1 of what it made.
    const job = path.join(folder, `console-${count}`);
    fs.mkdirSync(path.join(job, 'roms'), { recursive: true });
    fs.copyFileSync(path.join(folder, 'brevanta.bin'), path.join(job, 'brevanta.bin'));
    chosen.forEach((file) => fs.symlinkSync(file, path.join(job, 'roms', path.basename(file))));
    const consoleDoc = fs.readFileSync(new URL('../docs/console.md', import.meta.url), 'utf8');
    const loop = /```sh\n(mkdir -p dols\nfor rom in roms\/\*[\s\S]*?)```/.exec(consoleDoc)[1];
    const env = { ...process.env, PATH: `${path.dirname(program)}:${process.env.PATH}` };
    let start = process.hrtime.bigint();
    execFileSync('sh', ['-c', loop], { cwd: job, env, stdio: ['ignore', 'ignore', 'inherit'] });
    const loopTime = Number(process.hrtime.bigint() - start) / 1e6;
    start = process.hrtime.bigint();
    execFileSync('zip', ['-1', '-q', '-r', 'dols.zip', 'dols'], { cwd: job });
    const zipTime = Number(process.hrtime.bigint() - start) / 1e6;
    const zipOneBytes = fs.statSync(path.join(job, 'dols.zip')).size;
    const expected = hashesOfFolder(path.join(job, 'dols'));
    fs.rmSync(job, { recursive: true, force: true });

    for (const engine of options.engines.split(',')) {
      for (const delivery of options.delivery.split(',')) {
        if (chromiumOnly.has(delivery) && engine !== 'chromium') continue;
        const page = await measurePage(engine, delivery, chosen, expected, folder);
        const result = { count, engine, delivery, loopTime, zipTime, zipOneBytes, ...page };
        results.push(result);
        console.log(`${count} ROMs, ${engine}, ${delivery}: page ${seconds(page.pageTime)}, ` +
          `loop ${seconds(loopTime)} + zip -1 ${seconds(zipTime)}; longest stall ${page.stall.toFixed(0)} ms, ` +
          `longest task ${page.longestTask ? `${page.longestTask.toFixed(0)} ms` : 'under 50 ms or not told'}; ` +
          `browser memory ${(page.idle / MiB).toFixed(0)} MiB idle, peak ${(page.peak / MiB).toFixed(0)} MiB; ` +
          `${page.zipBytes ? `${page.parts || 'one'} zip ${page.parts > 1 ? 'parts' : 'file'} of ` +
            `${sizeAgainst(page.zipBytes, zipOneBytes)}; ` : ''}the page saw ${page.cores} cores (${page.workers} workers); every DOL checked`);
      }
    }
  }

  console.log('\n| ROMs | browser | saved | console loop | loop + `zip -1` | page, click to last byte | page per ROM | ' +
    'page/loop | page/(loop + `zip -1`) | longest stall (task) | browser memory, idle → peak (workers) | zip size |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const r of results) {
    const task = r.longestTask ? ` (${r.longestTask.toFixed(0)} ms)` : '';
    console.log(`| ${r.count} | ${r.engine} | ${r.delivery} | ${seconds(r.loopTime)} | ${seconds(r.loopTime + r.zipTime)} | ` +
      `${seconds(r.pageTime)} | ${(r.pageTime / r.count).toFixed(1)} ms | ${(r.pageTime / r.loopTime).toFixed(2)} | ` +
      `${(r.pageTime / (r.loopTime + r.zipTime)).toFixed(2)} | ${r.stall.toFixed(0)} ms${task} | ` +
      `${(r.idle / MiB).toFixed(0)} → ${(r.peak / MiB).toFixed(0)} MiB (${r.workers}) | ` +
      `${r.zipBytes ? sizeAgainst(r.zipBytes, r.zipOneBytes) : '–'} |`);
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
