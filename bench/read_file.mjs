#!/usr/bin/env node
// How long a browser takes to read a chosen 4 MiB File (a ROM's size), in a
// page opened from disk with no tool code: on the page's thread and in a
// worker, whole (`arrayBuffer()`) and in slices, in each engine.
//
//   node bench/read_file.mjs [--engines chromium,firefox,webkit] [--runs 11] [--slice 512] [--cores N]
//
// On a machine like most people's: `taskset -c 12,13 node bench/read_file.mjs --cores 2`.
// The file is chosen through the page's file input, as a person chooses it;
// one read comes first, untimed (the file's first read from the disk's
// cache), then each way is timed `--runs` times; `--slice` is in KiB.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import { launch, pattern } from '../tests/browser.mjs';

const { values: options } = parseArgs({
  options: {
    engines: { type: 'string', default: 'chromium,firefox,webkit' },
    runs: { type: 'string', default: '11' },
    slice: { type: 'string', default: '512' },
    cores: { type: 'string' },
  },
});
const MiB = 1024 * 1024;
const fileSize = 4 * MiB;

// In the page: the times of every read of the chosen file, by where and how it
// was read ("cannot" and the reason where the engine refuses).
function timeReads({ runs, slice }) {
  const file = document.querySelector('input').files[0];
  const reads = `
    const reads = {
      whole: (file) => file.arrayBuffer().then((bytes) => bytes.byteLength),
      slices: async (file) => {
        let read = 0;
        for (let at = 0; at < file.size; at += ${slice}) read += (await file.slice(at, at + ${slice}).arrayBuffer()).byteLength;
        return read;
      },
    };
    async function timed(file, runs) {
      const times = {};
      await reads.whole(file); // untimed: the first read
      for (const [how, read] of Object.entries(reads)) {
        times[how] = [];
        for (let run = 0; run < runs; run += 1) {
          const start = performance.now();
          if (await read(file) !== file.size) throw new Error('read short');
          times[how].push(performance.now() - start);
        }
      }
      return times;
    }`;
  const inWorker = () => new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob([`${reads}
      onmessage = ({ data }) => timed(data.file, data.runs).then(postMessage, (error) => postMessage({ cannot: error.name + ': ' + error.message }));`],
    { type: 'text/javascript' }));
    const worker = new Worker(url);
    worker.onmessage = ({ data }) => { worker.terminate(); resolve(data); };
    worker.onerror = (event) => { worker.terminate(); resolve({ cannot: event.message || 'the worker failed' }); };
    worker.postMessage({ file, runs });
  });
  // eslint-disable-next-line no-new-func
  const timedHere = new Function(`${reads}; return timed;`)();
  return (async () => ({
    page: await timedHere(file, runs).catch((error) => ({ cannot: `${error.name}: ${error.message}` })),
    worker: await inWorker(),
  }))();
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-read-file-'));
const rows = [];
try {
  const file = path.join(folder, 'rom.md');
  fs.writeFileSync(file, pattern(fileSize, 1));
  const pageFile = path.join(folder, 'page.html');
  fs.writeFileSync(pageFile, '<!doctype html><meta charset="utf-8"><title>Read</title><input type="file">');
  for (const engine of options.engines.split(',')) {
    const scratch = fs.mkdtempSync(path.join(folder, `${engine}-`));
    const browser = await launch(engine, scratch, { cores: options.cores && Number(options.cores) });
    try {
      const page = await browser.open(pathToFileURL(pageFile).href);
      await page.choose('input', [file]);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const found = await page.evaluate(timeReads, { runs: Number(options.runs), slice: Number(options.slice) * 1024 });
      for (const [where, times] of Object.entries(found)) {
        if (times.cannot) {
          rows.push(`| ${engine} | ${where} | – | cannot: ${times.cannot} | |`);
          continue;
        }
        for (const how of ['whole', 'slices']) {
          const values = times[how];
          const shown = how === 'slices' ? `in ${options.slice} KiB slices` : 'whole';
          rows.push(`| ${engine} | ${where} | ${shown} | ${median(values).toFixed(1)} ms | ` +
            `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)} ms |`);
        }
      }
    } finally {
      await browser.close();
      fs.rmSync(scratch, { recursive: true, force: true });
    }
  }
  console.log(`Reading a chosen file of 4 MiB, ${options.runs} times each way${options.cores ? `, told ${options.cores} cores` : ''}:\n`);
  console.log('| browser | thread | read | median | least–most |');
  console.log('|---|---|---|---|---|');
  rows.forEach((row) => console.log(row));
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
