#!/usr/bin/env node
// Times the web page in headless Chromium against the console program on the
// same "realistic" job (ROM 4 MiB, head 256 KiB, middle 2 MiB, tail 64 KiB),
// and checks that the page's download equals the program's DOL byte for byte.
//
//   node bench/web_bench.mjs [--page build-web/web/index.html] [--program build/brevanta-dol] [--runs 11]
//
// The page's time runs from the click on the button until the DOL is offered
// for download, with the files chosen a second before (as no person clicks
// sooner); the program's from its start until it exits. It also counts the
// calls from the makers' scripts into the WebAssembly for each click, by
// each export's name (the makers' WebAssembly wrapped from outside the page).
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import { dataFileOf, launchChromium, pattern, prependToWorkers } from '../tests/browser.mjs';

// Put in front of each maker's script: every export of each WebAssembly
// instance counts its calls, and the counts go to the page, and are begun
// again, with each answer that the maker gives.
const countingCalls = `(() => {
  let counts = {};
  const instantiate = WebAssembly.instantiate;
  const counted = (instance) => {
    const exports = {};
    for (const [name, value] of Object.entries(instance.exports)) {
      exports[name] = typeof value !== 'function' ? value : (...args) => {
        counts[name] = (counts[name] ?? 0) + 1;
        return value(...args);
      };
    }
    return Object.create(instance, { exports: { value: exports } });
  };
  WebAssembly.instantiate = (...args) => instantiate(...args).then((made) =>
    (made instanceof WebAssembly.Instance ? counted(made) : { module: made.module, instance: counted(made.instance) }));
  const post = self.postMessage.bind(self);
  self.postMessage = (message, ...rest) => {
    if (message?.outcome) {
      post({ id: null, type: 'bench-calls', args: counts });
      counts = {};
    }
    return post(message, ...rest);
  };
})();
`;
// In the page: what each maker said of its calls, as it said it.
function keepCalls() {
  window.benchCalls = [];
  const NativeWorker = Worker;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', ({ data }) => { if (data?.type === 'bench-calls') window.benchCalls.push(data.args); });
    }
  };
}

const { values: options } = parseArgs({
  options: {
    page: { type: 'string', default: 'build-web/web/index.html' },
    program: { type: 'string', default: 'build/brevanta-dol' },
    runs: { type: 'string', default: '11' },
  },
});
const runs = Number(options.runs);
const program = path.resolve(options.program);
const KiB = 1024;
const MiB = 1024 * KiB;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-web-bench-'));
try {
  fs.writeFileSync(path.join(folder, 'brevanta.bin'),
    dataFileOf(pattern(256 * KiB, 2), pattern(2 * MiB, 3), pattern(64 * KiB, 4)));
  fs.writeFileSync(path.join(folder, 'rom.md'), pattern(4 * MiB, 1));

  // The console program, run as a person's shell runs it.
  const nativeTimes = [];
  for (let run = 0; run <= runs; run += 1) {
    const start = process.hrtime.bigint();
    const result = spawnSync(program, ['rom.md'], { cwd: folder, input: 'native.dol\n' });
    const milliseconds = Number(process.hrtime.bigint() - start) / 1e6;
    if (result.status !== 0) throw new Error(`${program} failed: ${result.stdout}`);
    if (run > 0) nativeTimes.push(milliseconds); // the first run warms the caches
  }
  const nativeDol = fs.readFileSync(path.join(folder, 'native.dol'));

  const browser = await launchChromium(folder);
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.resolve(options.page)).href);
    await page.evaluate(prependToWorkers, 'make', countingCalls);
    await page.evaluate(keepCalls);
    await (await page.$('#data-file')).uploadFile(path.join(folder, 'brevanta.bin'));
    await (await page.$('#roms')).uploadFile(path.join(folder, 'rom.md'));
    await page.waitForFunction(() => document.querySelector('.output-name')?.value !== '');
    // No person clicks within a second of choosing the files.
    await new Promise((resolve) => setTimeout(resolve, 1000));

    await page.evaluate(() => { window.benchCalls = []; });
    const pageTimes = [];
    let firstClick;
    for (let run = 0; run <= runs; run += 1) {
      const milliseconds = await page.evaluate(() => new Promise((resolve) => {
        const results = document.querySelector('#results');
        const before = results.dataset.runs;
        const observer = new MutationObserver(() => {
          if (results.dataset.runs !== before && document.querySelector('a.download')) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        });
        observer.observe(results, { attributes: true });
        const start = performance.now();
        document.querySelector('#create').click();
      }));
      if (run > 0) pageTimes.push(milliseconds);
      else firstClick = milliseconds;
    }

    const downloads = path.join(folder, 'downloads');
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
    const done = new Promise((resolve) => session.on('Browser.downloadProgress', (event) => {
      if (event.state === 'completed') resolve();
    }));
    await page.click('a.download');
    await done;
    const pageDol = fs.readFileSync(path.join(downloads, 'rom.dol'));
    if (sha256(pageDol) !== sha256(nativeDol)) throw new Error('FAIL: the page\'s DOL differs from the program\'s');

    // The calls of the answers to the clicks' makes: those that counted any.
    const calls = (await page.evaluate(() => window.benchCalls)).filter((told) => Object.keys(told).length > 0);
    // (The exports' names are the build's minified ones.)
    const callsText = (told) => `${Object.values(told).reduce((sum, count) => sum + count, 0)} (${
      Object.entries(told).map(([name, count]) => `${name}: ${count}`).join(', ')})`;

    const nativeMedian = median(nativeTimes);
    const pageMedian = median(pageTimes);
    const range = (values) => `min ${Math.min(...values).toFixed(2)}, max ${Math.max(...values).toFixed(2)}`;
    console.log(`realistic: output DOL ${(nativeDol.length / MiB).toFixed(1)} MiB, ${runs} runs each, bytes identical`);
    console.log(`  program median ${nativeMedian.toFixed(2)} ms  (${range(nativeTimes)})`);
    console.log(`  page    median ${pageMedian.toFixed(2)} ms  (${range(pageTimes)})`);
    console.log(`  page/program: ${(pageMedian / nativeMedian).toFixed(2)}`);
    console.log(`  the page's first click: ${firstClick.toFixed(2)} ms, ${(firstClick / nativeMedian).toFixed(2)} times the program's median`);
    console.log(`  calls into the WebAssembly for each click's DOL: ${[...new Set(calls.map(callsText))].join('; ')}`);
  } finally {
    await browser.close();
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
