// The web page with a whole library, delivered as zip parts through the
// browser's own download path, in one engine (chromium, firefox or webkit):
// hundreds of DOLs, every one checked against the console program's, each
// row's own link, progress, Cancel and a second click during a batch.
//
//   BREVANTA_BROWSER=webkit BREVANTA_WEB_PAGE=build-web/web/index.html \
//     BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/web_parts_test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  dataFileOf, differenceFromProgram, inPartOrder, launch, libraryOf, nativeDols, onPageOf, pattern, zipEntries,
} from './browser.mjs';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const engine = process.env.BREVANTA_BROWSER ?? 'chromium';
const batchSize = 200;
const batchWait = 240_000;

let browser;
let scratch;
let library; // { files, dols, native }
let dataFilePath;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), `brevanta-parts-${engine}-`));
  // A small data file: each DOL is a little over 4 MiB.
  dataFilePath = path.join(scratch, 'brevanta.bin');
  fs.writeFileSync(dataFilePath, dataFileOf(pattern(3000, 1), pattern(2000, 2), pattern(500, 3)));
  library = await libraryOf(scratch, batchSize, program);
  browser = await launch(engine, scratch);
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

const onPage = (body) => onPageOf(browser, pathToFileURL(pageFile).href, body);

async function choose(page, files) {
  await page.choose('#data-file', [dataFilePath]);
  await page.choose('#roms', files);
  await page.waitFor((count) => document.querySelectorAll('.output-name').length === count &&
    [...document.querySelectorAll('.output-name')].every((input) => input.value !== ''), files.length);
}

// A batch may take longer than one wait of the driver's.
async function finished(page, runs = 1) {
  const deadline = Date.now() + batchWait;
  for (;;) {
    try {
      await page.waitFor((n) => document.querySelector('#results').dataset.runs === String(n), runs);
      return;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
  }
}
const text = (page, selector) => page.evaluate((found) => document.querySelector(found)?.textContent ?? null, selector);
const partLinks = (page) => page.evaluate(() => [...document.querySelectorAll('a.download-all')].map((a) => a.textContent));

// What each row shows: its ROM, whether it is made, its outcome and its link's name.
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => ({
  rom: li.dataset.rom,
  made: li.classList.contains('made'),
  outcome: li.querySelector('.outcome')?.textContent ?? null,
  link: li.querySelector('a.download[download]')?.getAttribute('download') ?? null,
})));

function sameAsProgram(entries, names, native) {
  assert.deepEqual(entries.map((entry) => entry.name), names);
  entries.forEach((entry, index) => assert.equal(differenceFromProgram(entry.bytes, native[index]), null, entry.name));
}

// A long list renders only the rows near the view: a person scrolls to a
// row before clicking it. (A timer, not the next frames: MiniBrowser may
// stop drawing after a dozen downloads.)
async function scrolledTo(page, selector) {
  await page.evaluate((found) => document.querySelector(found).scrollIntoView({ block: 'center' }), selector);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
  return selector;
}

describe(`a whole library as zip parts in ${engine}`, () => {
  test(`${batchSize} DOLs of over 4 MiB each: every one arrives in the zip parts, and each one's own link works`,
    () => onPage(async (page) => {
      await choose(page, library.files);
      await page.click('#create');
      await finished(page);
      const shown = await rows(page);
      assert.equal(shown.filter((r) => r.made && r.outcome === 'Created').length, batchSize);
      assert.equal(await text(page, '#progress-text'), `${batchSize} of ${batchSize} made`);
      const parts = await partLinks(page);
      assert.ok(parts.length > 1, 'the DOLs come in parts');
      parts.forEach((link, i) => assert.match(link, new RegExp(`^Download part ${i + 1} of ${parts.length} `)));
      assert.equal(await text(page, '#take button.all-parts'), `Download all ${batchSize} DOLs again (${parts.length} zip parts)`);

      // Each part was handed to the download as soon as it was complete.
      const delivered = inPartOrder(await page.allLanded(parts.length, batchWait / 1000));
      const started = /^brevanta-dols-([\d-]+)-part-1\.zip$/.exec(path.basename(delivered[0]))?.[1];
      assert.ok(started, path.basename(delivered[0]));
      assert.deepEqual(delivered.map((file) => path.basename(file)),
        parts.map((_, i) => `brevanta-dols-${started}-part-${i + 1}.zip`));
      const firstPart = zipEntries([delivered[0]]).map((entry) => entry.name);
      sameAsProgram(zipEntries(delivered), library.dols, library.native);
      page.clearDownloads();

      // Any DOL's own link makes it again at the click.
      for (const index of [0, batchSize - 1]) {
        const file = await page.download(await scrolledTo(page, `li.result:nth-child(${index + 1}) a.download`));
        assert.equal(file.name, library.dols[index]);
        assert.equal(differenceFromProgram(file.bytes, library.native[index]), null, file.name);
      }
      // So is the first part, handed over long ago: its link is folded away with the others.
      await page.evaluate(() => { document.querySelector('#all details.parts').open = true; });
      const again = await page.download(await scrolledTo(page, 'a#download-all'));
      assert.equal(again.name, `brevanta-dols-${started}-part-1.zip`);
      const againFile = path.join(scratch, 'again.zip');
      fs.writeFileSync(againFile, again.bytes);
      assert.deepEqual(zipEntries([againFile]).map((entry) => entry.name), firstPart);
    }));

  test('the progress moves, a second click starts nothing, and Cancel keeps what was delivered',
    () => onPage(async (page) => {
      await choose(page, library.files.slice(0, 100));
      // Once ten are made: the button again, then Cancel.
      await page.evaluate(() => {
        window.seen = [];
        const bar = document.querySelector('#progress');
        new MutationObserver(() => {
          window.seen.push([bar.value, document.querySelector('#progress-text').textContent]);
          if (bar.value >= 10 && !window.cancelled) {
            window.cancelled = true;
            window.locked = ['#data-file', '#roms'].map((selector) => document.querySelector(selector).disabled);
            document.querySelector('#create').click();
            document.querySelector('#cancel').click();
          }
        }).observe(document.querySelector('#progress-text'), { childList: true, characterData: true, subtree: true });
      });
      await page.click('#create');
      await finished(page);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await page.evaluate(() => document.querySelector('#results').dataset.runs), '1',
        'the second click started nothing');
      // The batch keeps the files it began with: they can not be chosen anew meanwhile.
      assert.deepEqual(await page.evaluate(() => window.locked), [true, true]);
      assert.deepEqual(await page.evaluate(() => ['#data-file', '#roms'].map((s) => document.querySelector(s).disabled)),
        [false, false]);

      const seen = await page.evaluate(() => window.seen);
      const values = seen.map(([value]) => value);
      // (It is drawn at most four times a second while a batch runs, so in steps.)
      assert.ok(new Set(values).size >= 3, `the bar moved: ${values}`);
      values.slice(1).forEach((value, i) => assert.ok(value >= values[i]));
      assert.match(seen.at(-1)[1], /^\d+ of 100 made$/);

      const shown = await rows(page);
      const made = shown.filter((r) => r.made);
      assert.ok(made.length >= 10 && made.length < 100, `${made.length} made`);
      assert.deepEqual(shown.slice(0, made.length), made, 'the DOLs made are the first ones');
      assert.ok(shown.slice(made.length).every((r) => r.outcome === null && r.link === null), 'the rest are not made');
      assert.match(await text(page, '#summary'), /^Cancelled: /);
      // The parts planned after it are not made, and the last link says so.
      const links = await partLinks(page);
      assert.match(links.at(-1), /^Download part \d+ of \d+ \(\d+ DOLs?; the last one, since the batch stopped\)$/);

      // The part under way at the cancel is delivered: the parts hold exactly the DOLs made.
      const delivered = inPartOrder(await page.allLanded(links.length));
      sameAsProgram(zipEntries(delivered), library.dols.slice(0, made.length), library.native);

      // Started again: its parts never take the stopped batch's names.
      const firstNames = delivered.map((file) => path.basename(file));
      page.clearDownloads();
      await page.click('#create');
      await finished(page, 2);
      const again = await partLinks(page);
      assert.equal(again.length, 7);
      assert.ok(again.every((link) => !/the last one/.test(link)), 'no part of a whole batch says it is the last');
      const names = (await page.allLanded(again.length)).map((file) => path.basename(file));
      assert.deepEqual(names.filter((name) => firstNames.includes(name)), [], `${names} and ${firstNames}`);
    }));

  test('a batch whose last ROMs fail ends with the part before them, and its link says why',
    () => onPage(async (page) => {
      // Its ROM can no longer be read (gone from a USB stick): found only at
      // its turn, after the parts are planned.
      const gone = path.join(scratch, 'Gone (World).md');
      fs.copyFileSync(library.files[0], gone);
      await choose(page, [...library.files.slice(0, 15), gone]); // 15 DOLs a part
      await page.evaluate(() => {
        const slice = Blob.prototype.slice;
        Blob.prototype.slice = function (...args) {
          const piece = slice.apply(this, args);
          if (this.name === 'Gone (World).md') piece.arrayBuffer = () => Promise.reject(new DOMException('gone', 'NotFoundError'));
          return piece;
        };
        // and read whole, as a ROM of the cartridge area's size or less is.
        const whole = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = function () {
          return this.name === 'Gone (World).md' ? Promise.reject(new DOMException('gone', 'NotFoundError')) : whole.call(this);
        };
      });
      await page.click('#create');
      await finished(page);
      assert.equal(await text(page, '#message'), '');
      assert.deepEqual(await partLinks(page),
        ['Download part 1 of 2 (15 DOLs; the last one, since the ROMs after it could not be made)']);
      sameAsProgram(zipEntries(await page.allLanded(1)), library.dols.slice(0, 15), library.native);
    }));

  test('a part takes DOLs by the room that their ROMs may need in the zip: small ROMs share one with large ones',
    () => onPage(async (page) => {
      // 15 ROMs that fill the cartridge area take some 60 MiB; 10 of 64 KiB add less
      // than 1 MiB to that, while one more of the large ones passes 64 MiB.
      const small = Array.from({ length: 10 }, (_, index) => {
        const file = path.join(scratch, 'library', `Small ${index + 1} (World).bin`);
        fs.writeFileSync(file, pattern(64 * 1024, 100 + index));
        return file;
      });
      const files = [...library.files.slice(0, 15), ...small, library.files[15]];
      const native = [...library.native.slice(0, 15), ...await nativeDols(program, scratch, small), library.native[15]];
      await choose(page, files);
      await page.click('#create');
      await finished(page);
      assert.deepEqual(await partLinks(page), ['Download part 1 of 2 (25 DOLs)', 'Download part 2 of 2 (1 DOL)']);
      sameAsProgram(zipEntries(inPartOrder(await page.allLanded(2))),
        files.map((file) => `${path.basename(file, path.extname(file))}.dol`), native);
    }));

  test('a part takes the room of the data file\'s segments too: segments that do not compress fill the parts sooner',
    () => onPage(async (page) => {
      // A middle segment of 4 MiB that does not compress: each DOL takes some
      // 4.1 MiB in the zip, however small its ROM, so 15 of them fill a part.
      const own = fs.mkdtempSync(path.join(scratch, 'segments-'));
      const data = path.join(own, 'brevanta.bin');
      fs.writeFileSync(data, dataFileOf(pattern(3000, 1), crypto.randomBytes(4 * 1024 * 1024), pattern(500, 3)));
      const files = Array.from({ length: 17 }, (_, index) => {
        const file = path.join(own, `Tiny ${index + 1} (World).bin`);
        fs.writeFileSync(file, pattern(64 * 1024, 200 + index));
        return file;
      });
      await page.choose('#data-file', [data]);
      await page.choose('#roms', files);
      await page.waitFor((count) => [...document.querySelectorAll('.output-name')].filter((input) => input.value !== '').length === count,
        files.length);
      await page.click('#create');
      await finished(page);
      assert.deepEqual(await partLinks(page), ['Download part 1 of 2 (15 DOLs)', 'Download part 2 of 2 (2 DOLs)']);
      const landed = inPartOrder(await page.allLanded(2));
      for (const part of landed) assert.ok(fs.statSync(part).size <= 64 * 1024 * 1024, `${path.basename(part)} holds at most 64 MiB`);
      sameAsProgram(zipEntries(landed), files.map((file) => `${path.basename(file, '.bin')}.dol`), await nativeDols(program, own, files));
    }));
});
