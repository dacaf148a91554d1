#!/usr/bin/env node
// Times the web page on a whole library in headless Chromium against the
// console program's README loop followed by `zip -1` of its DOLs, on the
// same files: N realistic ROMs (0.25–2 MiB) with a realistic data file (head
// 256 KiB, middle 2 MiB, tail 64 KiB: DOLs of 6.3 MiB).
//
//   node bench/web_batch.mjs [--page build-web/web/index.html] [--program build/brevanta-dol]
//                            [--sizes 10,100,1000] [--delivery parts,folder]
//
// For the page: from the click until the last byte is delivered (the last
// zip part downloaded, or the last DOL written into the folder), the longest
// main-thread task meanwhile, and the browser's peak memory, the proportional
// set sizes of all its processes added up, sampled twice a second. "parts" is
// the page opened from disk without the File System Access API (as in Firefox
// and WebKit); "folder" is the page on a loopback server saving into a folder
// of the origin-private file system (headless Chromium cannot answer a picker).
// Every DOL that the page delivers is checked against the program's.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import { unzipSync } from 'fflate';
import { launchChromium, pattern, serveFolder, watchDownloads } from '../tests/browser.mjs';

const { values: options } = parseArgs({
  options: {
    page: { type: 'string', default: 'build-web/web/index.html' },
    program: { type: 'string', default: 'build/brevanta-dol' },
    sizes: { type: 'string', default: '10,100,1000' },
    delivery: { type: 'string', default: 'parts,folder' },
  },
});
const program = path.resolve(options.program);
const pageFile = path.resolve(options.page);
const KiB = 1024;
const MiB = 1024 * KiB;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;

// The page's file sizes and SHA-256 of every DOL, by name.
function hashesOfFolder(folder) {
  const found = new Map();
  for (const name of fs.readdirSync(folder)) {
    if (name.endsWith('.dol')) found.set(name, sha256(fs.readFileSync(path.join(folder, name))));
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

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-web-batch-'));
const results = [];
try {
  const [head, middle, tail] = [256 * KiB, 2 * MiB, 64 * KiB];
  const header = Buffer.alloc(16);
  [head, middle, tail].forEach((length, i) => header.writeInt32BE(length, 4 * i));
  header.set([1, 5, 0, 3], 12);
  fs.writeFileSync(path.join(folder, 'brevanta.bin'), Buffer.concat([header,
    pattern(head, 2), pattern(middle, 3), pattern(tail, 4)]));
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
    // The console: the README's loop, then zip -1 of what it made.
    const job = path.join(folder, `console-${count}`);
    fs.mkdirSync(path.join(job, 'roms'), { recursive: true });
    fs.copyFileSync(path.join(folder, 'brevanta.bin'), path.join(job, 'brevanta.bin'));
    chosen.forEach((file) => fs.symlinkSync(file, path.join(job, 'roms', path.basename(file))));
    const readme = fs.readFileSync(new URL('../README.md', import.meta.url), 'utf8');
    const loop = /```sh\n(mkdir -p dols\nfor rom in roms\/\*[\s\S]*?)```/.exec(readme)[1];
    const env = { ...process.env, PATH: `${path.dirname(program)}:${process.env.PATH}` };
    let start = process.hrtime.bigint();
    execFileSync('sh', ['-c', loop], { cwd: job, env, stdio: ['ignore', 'ignore', 'inherit'] });
    const loopTime = Number(process.hrtime.bigint() - start) / 1e6;
    start = process.hrtime.bigint();
    execFileSync('zip', ['-1', '-q', '-r', 'dols.zip', 'dols'], { cwd: job });
    const zipTime = Number(process.hrtime.bigint() - start) / 1e6;
    const expected = hashesOfFolder(path.join(job, 'dols'));
    fs.rmSync(job, { recursive: true, force: true });

    for (const delivery of options.delivery.split(',')) {
      const browser = await launchChromium(path.join(folder, `profile-${count}-${delivery}`));
      const server = delivery === 'folder' ? await serveFolder(path.dirname(pageFile)) : null;
      const downloads = path.join(folder, `downloads-${count}-${delivery}`);
      fs.mkdirSync(downloads);
      let peak = 0;
      // Reading every process's memory map costs time of its own: twice a second is enough for a batch.
      const sampler = setInterval(() => { peak = Math.max(peak, treeMemory(browser.process().pid)); }, 500);
      try {
        const page = await browser.newPage();
        await page.evaluateOnNewDocument((withFolder) => {
          window.longestTask = 0;
          new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
          }).observe({ type: 'longtask', buffered: true });
          if (withFolder) {
            window.showDirectoryPicker = async () =>
              (await navigator.storage.getDirectory()).getDirectoryHandle('sd-card', { create: true });
          } else {
            for (const name of ['showSaveFilePicker', 'showDirectoryPicker']) delete window[name];
          }
        }, delivery === 'folder');
        const watched = await watchDownloads(page, downloads);
        await page.goto(server ? `${server.origin}/index.html` : pathToFileURL(pageFile).href);
        await (await page.$('#data-file')).uploadFile(path.join(folder, 'brevanta.bin'));
        await (await page.$('#roms')).uploadFile(...chosen);
        await page.waitForFunction((n) => document.querySelectorAll('input.output-name').length === n &&
          [...document.querySelectorAll('input.output-name')].every((input) => input.value !== ''), {}, count);
        await page.click(`input[name=delivery][value=${delivery === 'folder' ? 'folder' : 'links'}]`);
        await new Promise((resolve) => setTimeout(resolve, 1000)); // no person clicks sooner
        const idle = treeMemory(browser.process().pid);
        const cores = await page.evaluate(() => navigator.hardwareConcurrency);
        peak = idle;
        await page.evaluate(() => { window.longestTask = 0; });

        start = process.hrtime.bigint();
        await page.click('#create');
        await page.waitForFunction(() => document.querySelector('#results').dataset.runs === '1',
          { timeout: 0, polling: 100 });
        const parts = await page.$$eval('a.download-all', (links) => links.length);
        // A single part is held for a click; more are handed over as each is complete.
        if (parts === 1) await page.click('a#download-all');
        await watched.until(parts);
        const pageTime = Number(process.hrtime.bigint() - start) / 1e6;
        const longestTask = await page.evaluate(() => window.longestTask);
        clearInterval(sampler);
        const made = await page.$$eval('li.result.made', (items) => items.length);
        if (made !== count) throw new Error(`FAIL: the page made ${made} of ${count}`);

        // Every DOL delivered, checked against the program's.
        let checked = 0;
        const check = (name, hash) => {
          if (expected.get(name) !== hash) throw new Error(`FAIL: ${name} differs from the program's DOL`);
          checked += 1;
        };
        if (delivery === 'folder') {
          // The origin-private file system keeps no names on disk; the page hashes its own files.
          const hashes = await page.evaluate(async () => {
            const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
            const dir = await (await navigator.storage.getDirectory()).getDirectoryHandle('sd-card');
            const found = {};
            for await (const [name, handle] of dir.entries()) {
              found[name] = hex(await crypto.subtle.digest('SHA-256', await (await handle.getFile()).arrayBuffer()));
            }
            return found;
          });
          for (const [name, hash] of Object.entries(hashes)) check(name, hash);
        } else {
          for (const { file } of watched.done) {
            for (const [name, bytes] of Object.entries(unzipSync(fs.readFileSync(file)))) check(name, sha256(bytes));
          }
        }
        if (checked !== count) throw new Error(`FAIL: ${checked} of ${count} DOLs delivered`);
        const result = { count, delivery, loopTime, zipTime, pageTime, longestTask, peak, idle, parts, cores };
        results.push(result);
        console.log(`${count} ROMs, ${delivery}: page ${seconds(pageTime)} (${(pageTime / count).toFixed(1)} ms a ROM), ` +
          `loop ${seconds(loopTime)} + zip -1 ${seconds(zipTime)}; longest main-thread task ` +
          `${longestTask ? `${longestTask.toFixed(0)} ms` : 'under 50 ms'}; browser memory ${(idle / MiB).toFixed(0)} MiB idle, ` +
          `peak ${(peak / MiB).toFixed(0)} MiB; ${parts} zip parts; ${checked} DOLs checked; the page saw ${cores} cores`);
      } finally {
        clearInterval(sampler);
        await browser.close();
        await server?.close();
        fs.rmSync(downloads, { recursive: true, force: true });
        fs.rmSync(path.join(folder, `profile-${count}-${delivery}`), { recursive: true, force: true });
      }
    }
  }

  console.log('\n| ROMs | delivery | console loop | loop + `zip -1` | page, click to last byte | page per ROM | page/loop | page/(loop + zip) | longest main-thread task | browser peak memory |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  for (const r of results) {
    console.log(`| ${r.count} | ${r.delivery} | ${seconds(r.loopTime)} | ${seconds(r.loopTime + r.zipTime)} | ` +
      `${seconds(r.pageTime)} | ${(r.pageTime / r.count).toFixed(1)} ms | ${(r.pageTime / r.loopTime).toFixed(2)} | ` +
      `${(r.pageTime / (r.loopTime + r.zipTime)).toFixed(2)} | ${r.longestTask ? `${r.longestTask.toFixed(0)} ms` : '< 50 ms'} | ` +
      `${(r.peak / MiB).toFixed(0)} MiB |`);
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
