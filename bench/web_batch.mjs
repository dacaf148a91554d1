#!/usr/bin/env node
// Times the web page on a whole library against the console program's loop
// (docs/console.md) followed by `zip -1` of its DOLs, on the same files: N
// ROMs as sets hold them (distinct and code-like, 128 KiB to 4 MiB, packing
// about 4:1: bench/code_like_roms.mjs), or a person's own (`--roms DIR`),
// with a realistic data file (head 256 KiB, middle 2 MiB, tail 64 KiB), in
// each browser engine on the paths it offers.
//
//   node bench/web_batch.mjs [--page build-web/web/index.html] [--program build/brevanta-dol]
//                            [--sizes 10,100,1000] [--engines chromium,firefox,webkit]
//                            [--delivery parts,folder,zip-file] [--cores N] [--runs 1] [--no-floor]
//                            [--profile] [--packed [LEVEL]] [--roms DIR]
//
// On a machine like most people's, run it pinned to two cores, and tell the
// browsers so: `taskset -c 12,13 node bench/web_batch.mjs --cores 2` (the
// console loop and `zip -1` run pinned with it). The figures of
// docs/performance.md came from, on all cores and then on two:
//
//   node bench/web_batch.mjs --sizes 100,300 --runs 2
//   taskset -c 12,13 node bench/web_batch.mjs --sizes 100,300 --runs 2 --cores 2
//
// `--page` and `--program` measure another build the same way. `--runs N`
// measures everything N times over and ends with the spread of each figure.
// `--packed` chooses the ROMs as one solid .7z, as sets are kept, at 7-Zip's
// default level or at LEVEL (0 to 9: `--packed 9` packs with -mx9): the
// console's side then begins with `7zz x` of it. `--roms DIR` takes the ROMs
// of DIR (its files, in the order of their names) in place of made ones.
// `--profile` also tells what the page's thread did (bench/page_profile.mjs):
// its times are not the page's own then.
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
// against zip -1's. The workers are counted as the page starts and ends them.
//
// Beside each figure, the engine's floor: what the same browser, started the
// same way, takes to hand over the same bytes from a page with no tool code,
// opened the same way: for "folder", files of the DOLs' sizes written into
// the origin-private file system by as many writers as the page has makers,
// each under a name of its own and then moved into its name, as the page does;
// for "zip-file", one file of the zip's size written in 8 MiB slices; for
// "parts", Blobs of the parts' sizes (slices of one made beforehand) handed
// to the download path by a link's click each, until the last is on disk.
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
import { cartridgeSize, codeLikeRom } from './code_like_roms.mjs';
import { profilePage, profileReport, threadReport, threadTimes } from './page_profile.mjs';

// `--packed` alone stands for 7-Zip's default level.
const args = process.argv.slice(2).flatMap((arg, index, all) =>
  (arg === '--packed' && (index + 1 === all.length || all[index + 1].startsWith('--')) ? [arg, 'default'] : [arg]));
const { values: options } = parseArgs({
  args,
  options: {
    page: { type: 'string', default: 'build-web/web/index.html' },
    program: { type: 'string', default: 'build/brevanta-dol' },
    sizes: { type: 'string', default: '10,100,1000' },
    engines: { type: 'string', default: 'chromium,firefox,webkit' },
    delivery: { type: 'string', default: 'parts,folder,zip-file' },
    cores: { type: 'string' },
    runs: { type: 'string', default: '1' },
    'no-floor': { type: 'boolean', default: false },
    packed: { type: 'string' },
    roms: { type: 'string' },
    profile: { type: 'boolean', default: false },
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

// The SHA-256 of every DOL in a folder, by name, and their sizes.
function hashesOfFolder(folder) {
  const found = new Map();
  const sizes = [];
  for (const name of fs.readdirSync(folder)) {
    if (!name.endsWith('.dol')) continue;
    const bytes = fs.readFileSync(path.join(folder, name));
    found.set(name, sha256(bytes));
    sizes.push(bytes.length);
  }
  return { hashes: found, sizes };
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
// gives their paths. Fails after `seconds`.
async function landed(folder, count, seconds = 600) {
  let last = null;
  let since = Date.now();
  for (const deadline = Date.now() + seconds * 1000; ; ) {
    if (Date.now() > deadline) throw new Error(`FAIL: ${count} downloads did not land in ${folder}`);
    const names = fs.readdirSync(folder);
    // (A file being written may be renamed meanwhile.)
    const size = (name) => { try { return fs.statSync(path.join(folder, name)).size; } catch { return -1; } };
    const state = names.map((name) => `${name}:${size(name)}`).join('/');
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

// In the page, before any worker is started (the page starts its makers once
// a data file is chosen): counts each worker as it is started and ended, by
// the role it is named after.
function countWorkers() {
  const counted = { live: 0, peak: 0, started: {} };
  window.benchWorkers = counted;
  const PageWorker = window.Worker;
  window.Worker = class extends PageWorker {
    constructor(url, options) {
      super(url, options);
      this.benchRole = options?.name;
      counted.live += 1;
      counted.peak = Math.max(counted.peak, counted.live);
      const role = options?.name ?? 'unnamed';
      counted.started[role] = (counted.started[role] ?? 0) + 1;
    }

    terminate() {
      if (!this.benchEnded) counted.live -= 1;
      this.benchEnded = true;
      super.terminate();
    }
  };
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

async function measurePage(engine, delivery, chosen, count, expected, folder) {
  const scratch = fs.mkdtempSync(path.join(folder, `${engine}-${delivery}-`));
  const browser = await launch(engine, scratch, { cores: options.cores && Number(options.cores) });
  const served = chromiumOnly.has(delivery) ? await serveFolder(path.dirname(pageFile)) : null;
  const downloads = path.join(scratch, 'downloads');
  let peak = 0;
  // Reading every process's memory map costs time of its own: twice a second is enough for a batch.
  const sampler = setInterval(() => { peak = Math.max(peak, treeMemory(browser.pid)); }, 500);
  try {
    const page = await browser.open(served ? `${served.origin}/index.html` : pathToFileURL(pageFile).href);
    if (options.profile) await page.evaluate(profilePage);
    await page.evaluate(countWorkers);
    await page.choose('#data-file', [path.join(folder, 'brevanta.bin')]);
    await page.choose('#roms', chosen);
    await page.waitFor((n) => document.querySelectorAll('.output-name').length === n &&
      [...document.querySelectorAll('.output-name')].every((input) => input.value !== ''), count);
    // (A browser with one way of saving shows no choice of it.)
    await page.evaluate((value) => { document.querySelector(`input[name=delivery][value=${value}]`).checked = true; },
      delivery === 'parts' ? 'links' : delivery);
    await page.evaluate(watchPage);
    if (served) await page.evaluate(pickersInPrivateFolder);
    await sleep(1000); // no person clicks sooner
    const idle = treeMemory(browser.pid);
    const cores = await page.evaluate(() => navigator.hardwareConcurrency);
    peak = idle;

    const threadsBefore = options.profile ? threadTimes(browser.pid, fs) : null;
    const start = Date.now();
    await page.click('#create');
    let ended = null;
    while (!(ended = await page.evaluate(() => window.bench.ended))) await sleep(100);
    const parts = await page.evaluate(() => document.querySelectorAll('a.download-all').length);
    // A single part is held for a click; more are handed over as each is complete.
    if (parts === 1) await page.click('a#download-all');
    const files = delivery === 'parts' ? await landed(downloads, parts) : [];
    const end = Math.max(ended, ...files.map((file) => fs.statSync(file).mtimeMs));
    const threadsAfter = options.profile ? threadTimes(browser.pid, fs) : null;
    clearInterval(sampler);
    const { stall, longestTask } = await page.evaluate(() => window.bench);
    const made = await page.evaluate(() => document.querySelectorAll('li.result.made').length);
    if (made !== count) throw new Error(`FAIL: the page made ${made} of ${count}`);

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
    if (delivered.size !== count) throw new Error(`FAIL: ${delivered.size} of ${count} DOLs delivered`);
    // Each row shown as made is on disk under the name it shows.
    const shown = await page.evaluate(() => [...document.querySelectorAll('li.result.made .output-name')].map((field) => field.value));
    const notSaved = shown.filter((name) => !delivered.has(name));
    if (shown.length !== delivered.size || notSaved.length > 0) {
      throw new Error(`FAIL: ${shown.length} rows shown as made, ${notSaved.length} of them not on disk under their names (${notSaved.slice(0, 3).join(', ')})`);
    }
    const counted = await page.evaluate(() => window.benchWorkers);
    if (counted.peak === 0) throw new Error('FAIL: no worker was seen starting: did the page start them before it was watched?');
    const roles = Object.entries(counted.started).sort().map(([role, n]) => `${n} ${role}`).join(' + ');
    const partSizes = files.map((file) => fs.statSync(file).size);
    if (options.profile) {
      const profile = await page.evaluate(() => ({ ...window.benchProfile, epoch: performance.timeOrigin + window.benchProfile.origin }));
      console.log(profileReport(profile, { start: start - profile.epoch, end: end - profile.epoch }));
      console.log(threadReport(threadsBefore, threadsAfter));
    }
    return { pageTime: end - start, stall, longestTask, peak, idle, parts, cores, workers: counted.peak, roles, zipBytes,
      partSizes };
  } finally {
    clearInterval(sampler);
    await browser.close();
    await served?.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// In a page with no tool code: starts handing over `plan`'s bytes, as the
// page would, and notes in window.floor when the last is handed over (for
// "parts": clicked; the download's end is seen on disk).
function startFloor({ delivery, sizes, writers, slice, paced }) {
  const floor = { start: null, ended: null, error: null };
  window.floor = floor;
  // Bytes that do not compress, made before the clock starts.
  const bytes = new Uint8Array(Math.max(slice, ...sizes));
  for (let at = 0; at < bytes.length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
  const sliced = (size) => [...Array(Math.floor(size / slice)).fill(bytes.subarray(0, slice)),
    bytes.subarray(0, size % slice)];
  const wait = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));
  // The parts are slices of one Blob, its bytes handed to the browser before
  // the clock starts: a page that makes Blobs faster than its collector lets
  // go of them is refused past ~500 MiB in Chromium, whose download path is
  // what is measured here.
  const whole = delivery === 'parts' ? new Blob(sliced(Math.max(...sizes)), { type: 'application/octet-stream' }) : null;
  const handOver = {
    async folder() {
      const into = await (await navigator.storage.getDirectory()).getDirectoryHandle('floor', { create: true });
      let next = 0;
      const writer = async () => {
        // As the page does: each file written under a name of its own, then moved into its name.
        for (let index = next++; index < sizes.length; index = next++) {
          const file = await into.getFileHandle(`.floor-${index}.part`, { create: true });
          const writable = await file.createWritable();
          bytes[0] = index;
          await writable.write(bytes.subarray(0, sizes[index]));
          await writable.close();
          await file.move(`floor-${index}.dol`);
        }
      };
      await Promise.all(Array.from({ length: writers }, writer));
    },
    async 'zip-file'() {
      const file = await (await navigator.storage.getDirectory()).getFileHandle('floor.zip', { create: true });
      const writable = await file.createWritable();
      for (const piece of sliced(sizes[0])) await writable.write(piece);
      await writable.close();
    },
    // Their URLs are kept: WebKit loses a download whose URL is let go before it begins.
    async parts() {
      for (const [index, size] of sizes.entries()) {
        if (paced) await new Promise((resolve) => { floor.next = resolve; });
        const blob = whole.slice(0, size);
        await blob.slice(blob.size - 1).arrayBuffer(); // as the page makes sure that the browser holds it
        const link = Object.assign(document.createElement('a'), {
          href: URL.createObjectURL(blob), download: `floor-part-${index + 1}-of-${sizes.length}.zip` });
        document.body.append(link);
        link.click();
        link.remove();
        await wait(0);
      }
    },
  };
  wait(0).then(() => {
    floor.start = Date.now();
    return handOver[delivery]();
  }).then(() => { floor.ended = Date.now(); }, (error) => { floor.error = `${error.name}: ${error.message}`; });
}

// The engine's floor for what `page` delivered, in a fresh browser like the page's.
async function measureFloor(engine, delivery, page, dolSizes, folder) {
  const scratch = fs.mkdtempSync(path.join(folder, `floor-${engine}-${delivery}-`));
  const floorPage = path.join(scratch, 'site');
  fs.mkdirSync(floorPage);
  fs.writeFileSync(path.join(floorPage, 'index.html'), '<!doctype html><meta charset="utf-8"><title>Floor</title>');
  const browser = await launch(engine, scratch, { cores: options.cores && Number(options.cores) });
  const served = chromiumOnly.has(delivery) ? await serveFolder(floorPage) : null;
  const downloads = path.join(scratch, 'downloads');
  try {
    const tab = await browser.open(served ? `${served.origin}/index.html` : pathToFileURL(path.join(floorPage, 'index.html')).href);
    const sizes = { folder: dolSizes, 'zip-file': [page.zipBytes], parts: page.partSizes }[delivery];
    const writers = Math.min(8, await tab.evaluate(() => navigator.hardwareConcurrency));
    await sleep(1000);
    // WebKit loses a download clicked while the one before is starting, and
    // Chromium some of 17 clicked at once: each part is clicked once the one
    // before is seen on disk.
    const paced = engine !== 'firefox' && delivery === 'parts';
    await tab.evaluate(startFloor, { delivery, sizes, writers, slice: 8 * MiB, paced });
    let state;
    // A download that never lands (Chromium once kept 10 of 17) would hold the loop for ever.
    const deadline = Date.now() + 120_000;
    for (let begun = 0; ; ) {
      if (Date.now() > deadline) throw new Error(`FAIL: the floor (${delivery}) did not end within 120 s`);
      if (paced && begun < sizes.length && fs.readdirSync(downloads).length >= begun) {
        if (await tab.evaluate(() => { if (!window.floor.next) return false; window.floor.next(); window.floor.next = null; return true; })) begun += 1;
      }
      state = await tab.evaluate(() => ({ start: window.floor.start, ended: window.floor.ended, error: window.floor.error }));
      if (state.error) throw new Error(`FAIL: the floor (${delivery}) could not be measured: ${state.error}`);
      if (state.ended) break;
      await sleep(paced ? 10 : 100);
    }
    const files = delivery === 'parts' ? await landed(downloads, sizes.length, 120) : [];
    const landedSizes = files.map((file) => fs.statSync(file).size).sort((a, b) => a - b);
    if (delivery === 'parts' && landedSizes.join() !== [...sizes].sort((a, b) => a - b).join()) {
      throw new Error(`FAIL: the floor's downloads landed with other sizes than the parts' (${landedSizes.join(', ')})`);
    }
    const end = Math.max(state.ended, ...files.map((file) => fs.statSync(file).mtimeMs));
    return { floorTime: end - state.start, floorWriters: delivery === 'folder' ? writers : 1 };
  } finally {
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
  const largest = Math.max(...options.sizes.split(',').map(Number));
  const roms = [];
  if (options.roms) {
    const own = path.resolve(options.roms);
    roms.push(...fs.readdirSync(own).sort().map((name) => path.join(own, name))
      .filter((file) => fs.statSync(file).isFile()));
    if (roms.length < largest) throw new Error(`${own} holds ${roms.length} files, fewer than ${largest}`);
  } else {
    const romFolder = path.join(folder, 'roms');
    fs.mkdirSync(romFolder);
    for (let index = 0; index < largest; index += 1) {
      const file = path.join(romFolder, `Game ${String(index + 1).padStart(4, '0')} (World).md`);
      fs.writeFileSync(file, codeLikeRom(index, cartridgeSize(index)));
      roms.push(file);
    }
  }
  const setBytes = (count) => roms.slice(0, count).reduce((sum, file) => sum + fs.statSync(file).size, 0);

  const runs = Number(options.runs);
  for (let run = 1; run <= runs; run += 1) {
    for (const count of options.sizes.split(',').map(Number)) {
      let chosen = roms.slice(0, count);
      // The console: the loop of docs/console.md, then zip -1 of what it made.
      const job = path.join(folder, `console-${count}`);
      fs.mkdirSync(path.join(job, 'roms'), { recursive: true });
      fs.copyFileSync(path.join(folder, 'brevanta.bin'), path.join(job, 'brevanta.bin'));
      let unpackTime = 0;
      if (options.packed) {
        const set = path.join(folder, `Set of ${count}.7z`);
        const level = options.packed === 'default' ? [] : [`-mx${options.packed}`];
        if (!fs.existsSync(set)) {
          execFileSync('7zz', ['a', '-ms=on', '-bd', ...level, set, ...chosen], { stdio: 'ignore' });
          console.log(`${count} ROMs, ${(setBytes(count) / MiB).toFixed(0)} MiB, packed into ` +
            `${(fs.statSync(set).size / MiB).toFixed(0)} MiB (${(setBytes(count) / fs.statSync(set).size).toFixed(1)}:1, ` +
            `7-Zip's ${level[0] ?? 'default level'})`);
        }
        const start = process.hrtime.bigint();
        execFileSync('7zz', ['x', '-bd', `-o${path.join(job, 'roms')}`, set], { stdio: 'ignore' });
        unpackTime = Number(process.hrtime.bigint() - start) / 1e6;
        chosen = [set];
      } else {
        chosen.forEach((file) => fs.symlinkSync(file, path.join(job, 'roms', path.basename(file))));
      }
      const consoleDoc = fs.readFileSync(new URL('../docs/console.md', import.meta.url), 'utf8');
      const loop = /```sh\n(mkdir -p dols\n[\s\S]*?for rom in roms\/\*[\s\S]*?)```/.exec(consoleDoc)[1];
      const env = { ...process.env, PATH: `${path.dirname(program)}:${process.env.PATH}` };
      let start = process.hrtime.bigint();
      execFileSync('sh', ['-c', loop], { cwd: job, env, stdio: ['ignore', 'ignore', 'inherit'] });
      // Unpacking a set is the console's first step.
      const loopTime = Number(process.hrtime.bigint() - start) / 1e6 + unpackTime;
      start = process.hrtime.bigint();
      execFileSync('zip', ['-1', '-q', '-r', 'dols.zip', 'dols'], { cwd: job });
      const zipTime = Number(process.hrtime.bigint() - start) / 1e6;
      const zipOneBytes = fs.statSync(path.join(job, 'dols.zip')).size;
      const { hashes: expected, sizes: dolSizes } = hashesOfFolder(path.join(job, 'dols'));
      fs.rmSync(job, { recursive: true, force: true });

      for (const engine of options.engines.split(',')) {
        for (const delivery of options.delivery.split(',')) {
          if (chromiumOnly.has(delivery) && engine !== 'chromium') continue;
          const page = await measurePage(engine, delivery, chosen, count, expected, folder);
          // A floor that cannot be measured is told, and the page's figures kept.
          const floor = options['no-floor'] ? {} : await measureFloor(engine, delivery, page, dolSizes, folder)
            .catch((error) => {
              console.log(`run ${run}, ${count} ROMs, ${engine}, ${delivery}: no floor: ${error.message}`);
              return {};
            });
          const result = { run, count, engine, delivery, loopTime, zipTime, zipOneBytes, ...page, ...floor };
          results.push(result);
          console.log(`run ${run}, ${count} ROMs, ${engine}, ${delivery}: page ${seconds(page.pageTime)}, ` +
            `${floor.floorTime ? `floor ${seconds(floor.floorTime)} (${floor.floorWriters} writer(s)), ` : ''}` +
            `loop ${seconds(loopTime)} + zip -1 ${seconds(zipTime)}; longest stall ${page.stall.toFixed(0)} ms, ` +
            `longest task ${page.longestTask ? `${page.longestTask.toFixed(0)} ms` : 'under 50 ms or not told'}; ` +
            `browser memory ${(page.idle / MiB).toFixed(0)} MiB idle, peak ${(page.peak / MiB).toFixed(0)} MiB; ` +
            `${page.zipBytes ? `${page.parts || 'one'} zip ${page.parts > 1 ? 'parts' : 'file'} of ` +
              `${sizeAgainst(page.zipBytes, zipOneBytes)}; ` : ''}the page saw ${page.cores} cores and started ` +
            `${page.roles} workers, at most ${page.workers} at once; every DOL checked`);
        }
      }
    }
  }

  const ratio = (a, b) => (a && b ? (a / b).toFixed(2) : '–');
  console.log('\n| run | ROMs | browser | saved | console loop | loop + `zip -1` | page, click to last byte | page/loop | ' +
    'page/(loop + `zip -1`) | floor | page/floor | floor/loop | longest stall (task) | browser memory, idle → peak | ' +
    'workers at once (started) | zip size |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const r of results) {
    const task = r.longestTask ? ` (${r.longestTask.toFixed(0)} ms)` : '';
    console.log(`| ${r.run} | ${r.count} | ${r.engine} | ${r.delivery} | ${seconds(r.loopTime)} | ` +
      `${seconds(r.loopTime + r.zipTime)} | ${seconds(r.pageTime)} | ${ratio(r.pageTime, r.loopTime)} | ` +
      `${ratio(r.pageTime, r.loopTime + r.zipTime)} | ${r.floorTime ? seconds(r.floorTime) : '–'} | ` +
      `${ratio(r.pageTime, r.floorTime)} | ${ratio(r.floorTime, r.loopTime)} | ${r.stall.toFixed(0)} ms${task} | ` +
      `${(r.idle / MiB).toFixed(0)} → ${(r.peak / MiB).toFixed(0)} MiB | ${r.workers} (${r.roles}) | ` +
      `${r.zipBytes ? sizeAgainst(r.zipBytes, r.zipOneBytes) : '–'} |`);
  }

  // The spread of each figure over the runs: least–most.
  if (runs > 1) {
    const spread = (values, show) => {
      const [least, most] = [Math.min(...values), Math.max(...values)];
      return least === most ? show(least) : `${show(least)}–${show(most)}`;
    };
    const time = (ms) => (ms / 1000).toFixed(2);
    const fixed = (value) => value.toFixed(2);
    console.log(`\nOver ${runs} runs, least–most:\n`);
    console.log('| ROMs | browser | saved | loop + `zip -1`, s | page, s | page/(loop + `zip -1`) | floor, s | page/floor | ' +
      'floor/loop | longest stall, ms | peak memory, MiB | workers at once |');
    console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
    const keys = [...new Set(results.map((r) => `${r.count}|${r.engine}|${r.delivery}`))];
    for (const key of keys) {
      const rows = results.filter((r) => `${r.count}|${r.engine}|${r.delivery}` === key);
      const of = (fn) => rows.map(fn);
      const floored = rows.every((r) => r.floorTime);
      console.log(`| ${key.split('|').join(' | ')} | ${spread(of((r) => r.loopTime + r.zipTime), time)} | ` +
        `${spread(of((r) => r.pageTime), time)} | ${spread(of((r) => r.pageTime / (r.loopTime + r.zipTime)), fixed)} | ` +
        `${floored ? spread(of((r) => r.floorTime), time) : '–'} | ` +
        `${floored ? spread(of((r) => r.pageTime / r.floorTime), fixed) : '–'} | ` +
        `${floored ? spread(of((r) => r.floorTime / r.loopTime), fixed) : '–'} | ` +
        `${spread(of((r) => r.stall), (v) => v.toFixed(0))} | ${spread(of((r) => r.peak / MiB), (v) => v.toFixed(0))} | ` +
        `${spread(of((r) => r.workers), String)} |`);
    }
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
