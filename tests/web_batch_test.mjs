// The web page with a whole library: hundreds of DOLs, every one of them
// delivered (zip parts through Chromium's own download path, a folder, one
// zip file), progress and Cancel, a second click during a batch, and what
// the browser or the folder cannot take: a zip part, a name, a zip file's write.
//
//   BREVANTA_WEB_PAGE=build-web/web/index.html BREVANTA_DOL_PROGRAM=build/brevanta-dol \
//     node --test tests/web_batch_test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { unzipSync, zipSync } from 'fflate';
import {
  dataFileHeader, dataFileOf, launchChromium, nativeDols, noteTraffic, pattern, pickersInPrivateFolder,
  privateFileSize, privateFolderHashes, serveFolder, watchDownloads,
} from './browser.mjs';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');

const areaSize = 4 * 1024 * 1024;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// A small data file: each DOL is a little over 4 MiB.
const dataFile = dataFileOf(pattern(3000, 1), pattern(2000, 2), pattern(500, 3));

let browser;
let scratch;
let library; // { files, dols, native }: the ROM files, their DOLs' names, and the program's DOLs
const batchSize = 200;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-batch-'));
  fs.writeFileSync(path.join(scratch, 'brevanta.bin'), dataFile);
  fs.mkdirSync(path.join(scratch, 'library'));
  // ROMs that fill the cartridge area with bytes that do not compress, so
  // that the zip parts are as large as the DOLs; each differs from the next in its first bytes.
  const rom = Buffer.from(pattern(areaSize, 10));
  const files = [];
  for (let index = 0; index < batchSize; index += 1) {
    const file = path.join(scratch, 'library', `Game ${String(index + 1).padStart(3, '0')} (World).md`);
    rom.writeUInt32BE(index, 0);
    fs.writeFileSync(file, rom);
    files.push(file);
  }
  library = { files, dols: files.map((file) => path.basename(file, '.md') + '.dol') };
  library.native = await nativeDols(program, scratch, files);
  browser = await launchChromium(scratch);
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// A fresh page on `url`; `beforeScripts` (one or a list) run in it ahead of the page's scripts.
async function openPage(url, beforeScripts) {
  const page = await browser.newPage();
  const { requests, errors } = noteTraffic(page);
  for (const script of [beforeScripts ?? []].flat()) await page.evaluateOnNewDocument(script);
  await page.goto(url);
  return { page, requests, errors };
}

// The parts path, as in browsers without the File System Access API.
const withoutPickers = () => {
  for (const name of ['showSaveFilePicker', 'showDirectoryPicker']) {
    delete window[name];
    delete Window.prototype[name];
  }
};

// Runs `body` on a fresh page on the parts path, its downloads watched in a folder of their own.
async function onPartsPage(body, beforeScripts = []) {
  const downloadFolder = fs.mkdtempSync(path.join(scratch, 'downloads-'));
  const opened = await openPage(pathToFileURL(pageFile).href, [withoutPickers, ...beforeScripts]);
  try {
    await body({ ...opened, downloads: await watchDownloads(opened.page, downloadFolder) });
  } finally {
    await opened.page.close();
    removeLater(downloadFolder);
  }
}

async function choose(page, files, delivery, data = path.join(scratch, 'brevanta.bin')) {
  await (await page.$('#data-file')).uploadFile(data);
  await (await page.$('#roms')).uploadFile(...files);
  await page.waitForFunction((count) => document.querySelectorAll('input.output-name').length === count &&
    [...document.querySelectorAll('input.output-name')].every((input) => input.value !== ''), {}, files.length);
  if (delivery) await page.click(`input[name=delivery][value=${delivery}]`);
}

const finished = (page, runs = 1) =>
  page.waitForFunction((n) => document.querySelector('#results').dataset.runs === String(n), { timeout: 240_000 }, runs);

// What each row shows: its ROM, its outcome and whether it offers its DOL.
const rows = (page) => page.$$eval('li.result', (items) => items.map((li) => ({
  rom: li.dataset.rom,
  made: li.classList.contains('made'),
  outcome: li.querySelector('.outcome')?.textContent ?? null,
  link: li.querySelector('a.download[download]')?.getAttribute('download') ?? null,
})));

// Every entry of the zips, in order, checked by `unzip -t` where it is installed.
function zipEntries(files) {
  const hasUnzip = spawnSync('unzip', ['-v']).status === 0;
  const entries = [];
  for (const file of files) {
    if (hasUnzip) {
      const check = spawnSync('unzip', ['-tq', file], { encoding: 'utf8' });
      assert.equal(check.status, 0, `unzip -t ${file}: ${check.stdout}${check.stderr}`);
    }
    for (const [name, bytes] of Object.entries(unzipSync(fs.readFileSync(file)))) entries.push({ name, bytes });
  }
  return entries;
}

// `expected`: the program's DOL, as nativeDols gives it.
function sameAsProgram(bytes, expected, what) {
  assert.equal(bytes.length, expected.size, `${what}: size`);
  assert.equal(sha256(bytes), expected.sha256, `${what}: bytes differ from the program's DOL`);
}

// A download still being written when a test fails must not hide its failure:
// what is left goes with the scratch folder.
function removeLater(folder) {
  try {
    fs.rmSync(folder, { recursive: true, force: true });
  } catch {
    // removed with the scratch folder
  }
}

// Downloads end in any order (a smaller last part may overtake the one before): these, by part number.
const partNumber = (name) => Number(/-part-(\d+)-of-/.exec(name)?.[1] ?? 0);
const inPartOrder = (done) => [...done].sort((a, b) => partNumber(a.name) - partNumber(b.name));

const elsewhere = (requests, origin) => requests.filter((url) => !url.startsWith(origin) && !/^(data|blob):/.test(url));

describe('a whole library on the web page', () => {
  test(`${batchSize} DOLs of over 4 MiB each: every one arrives in the zip parts, and each one's own link works`,
    () => onPartsPage(async ({ page, requests, errors, downloads }) => {
      await choose(page, library.files);
      await page.click('#create');
      await finished(page);
      const shown = await rows(page);
      assert.equal(shown.filter((r) => r.made && r.outcome === 'Created').length, batchSize);
      assert.equal(await page.$eval('#progress-text', (e) => e.textContent), `${batchSize} of ${batchSize} made`);
      const parts = await page.$$eval('a.download-all', (links) => links.map((a) => a.textContent));
      assert.ok(parts.length > 1, 'the DOLs come in parts');
      parts.forEach((text, i) => assert.match(text, new RegExp(`^Download part ${i + 1} of ${parts.length} `)));
      assert.equal(await page.$$eval('a#download-all', (links) => links.length), 1);

      // Each part was handed to the download as soon as it was complete.
      await downloads.until(parts.length);
      const delivered = inPartOrder(downloads.done);
      assert.deepEqual(delivered.map((d) => d.name),
        parts.map((_, i) => `brevanta-dols-part-${i + 1}-of-${parts.length}.zip`));
      const entries = zipEntries(delivered.map((d) => d.file));
      assert.deepEqual(entries.map((e) => e.name), library.dols);
      entries.forEach((entry, index) => sameAsProgram(entry.bytes, library.native[index], entry.name));

      // A DOL long gone from the page is made again at the click; a recent one is still held.
      for (const index of [0, batchSize - 1]) {
        const count = downloads.done.length;
        // Scrolled to first, as a person does: a long list renders only the rows near the view.
        const link = `li.result:nth-child(${index + 1}) a.download`;
        await page.$eval(link, (element) => element.scrollIntoView({ block: 'center' }));
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        await page.click(link);
        await downloads.until(count + 1);
        const arrived = downloads.done.at(-1);
        assert.equal(arrived.name, library.dols[index]);
        sameAsProgram(fs.readFileSync(arrived.file), library.native[index], arrived.name);
      }
      // So is the first part, handed over long ago.
      const count = downloads.done.length;
      await page.click('a#download-all');
      await downloads.until(count + 1);
      assert.deepEqual(zipEntries([downloads.done.at(-1).file]).map((e) => e.name),
        zipEntries([delivered[0].file]).map((e) => e.name));

      assert.deepEqual(errors, []);
      assert.deepEqual(elsewhere(requests, 'file:'), [], 'the page made no network request');
    }));

  test('the progress moves, a second click starts nothing, and Cancel keeps what was delivered',
    () => onPartsPage(async ({ page, errors, downloads }) => {
      const files = library.files.slice(0, 100);
      await choose(page, files);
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
      assert.equal(await page.$eval('#results', (e) => e.dataset.runs), '1', 'the second click started nothing');
      // The batch keeps the files it began with: they can not be chosen anew meanwhile.
      assert.deepEqual(await page.evaluate(() => window.locked), [true, true]);
      assert.deepEqual(await page.$$eval('#data-file, #roms', (inputs) => inputs.map((input) => input.disabled)),
        [false, false]);

      const seen = await page.evaluate(() => window.seen);
      const values = seen.map(([value]) => value);
      assert.ok(values.length >= 10, `the bar moved: ${values}`);
      values.slice(1).forEach((value, i) => assert.ok(value >= values[i]));
      assert.match(seen.at(-1)[1], /^\d+ of 100 made$/);

      const shown = await rows(page);
      const made = shown.filter((r) => r.made);
      assert.ok(made.length >= 10 && made.length < 100, `${made.length} made`);
      assert.deepEqual(shown.slice(0, made.length), made, 'the DOLs made are the first ones');
      assert.ok(shown.slice(made.length).every((r) => r.outcome === null && r.link === null), 'the rest are not made');
      assert.match(await page.$eval('#message', (e) => e.textContent), /^Cancelled: /);
      // The parts planned after it are not made, and the last link says so.
      assert.match(await page.$$eval('a.download-all', (links) => links.at(-1).textContent),
        /^Download part \d+ of \d+ \(\d+ DOLs?; the last one, since the batch stopped\)$/);

      // The part under way at the cancel is delivered: the parts hold exactly the DOLs made.
      await downloads.until(await page.$$eval('a.download-all', (links) => links.length));
      const entries = zipEntries(inPartOrder(downloads.done).map((d) => d.file));
      assert.deepEqual(entries.map((e) => e.name), library.dols.slice(0, made.length));
      entries.forEach((entry, index) => sameAsProgram(entry.bytes, library.native[index], entry.name));
      assert.deepEqual(errors, []);
    }));

  test('a batch whose last ROMs fail ends with the part before them, and its link says why',
    () => onPartsPage(async ({ page, errors, downloads }) => {
      // Its ROM does not match its check: found only at its turn, after the parts are planned.
      const damaged = path.join(scratch, 'Damaged (World).zip');
      const zip = zipSync({ 'Damaged (World).md': new Uint8Array(fs.readFileSync(library.files[0])) }, { level: 0 });
      zip[30 + 'Damaged (World).md'.length] ^= 1;
      fs.writeFileSync(damaged, zip);
      await choose(page, [...library.files.slice(0, 15), damaged]); // 15 DOLs a part
      await page.click('#create');
      await finished(page);
      assert.equal(await page.$eval('#message', (e) => e.textContent), '');
      assert.deepEqual(await page.$$eval('a.download-all', (links) => links.map((a) => a.textContent)),
        ['Download part 1 of 2 (15 DOLs; the last one, since the ROMs after it could not be made)']);
      await downloads.until(1);
      assert.deepEqual(zipEntries([downloads.done[0].file]).map((e) => e.name), library.dols.slice(0, 15));
      assert.deepEqual(errors, []);
    }));

  test('a part takes DOLs by the room that their ROMs may need in the zip: small ROMs share one with large ones',
    () => onPartsPage(async ({ page, errors, downloads }) => {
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
      assert.deepEqual(await page.$$eval('a.download-all', (links) => links.map((a) => a.textContent)),
        ['Download part 1 of 2 (25 DOLs)', 'Download part 2 of 2 (1 DOL)']);
      await downloads.until(2);
      const entries = zipEntries(inPartOrder(downloads.done).map((d) => d.file));
      assert.deepEqual(entries.map((e) => e.name), files.map((file) => `${path.basename(file, path.extname(file))}.dol`));
      entries.forEach((entry, index) => sameAsProgram(entry.bytes, native[index], entry.name));
      assert.deepEqual(errors, []);
    }));

  // As when the browser's Blob store is full: the second zip part can not be read back.
  const secondPartUnreadable = () => {
    const slice = Blob.prototype.slice;
    let zips = 0;
    Blob.prototype.slice = function (...args) {
      const piece = slice.apply(this, args);
      if (this.type === 'application/zip' && (zips += 1) === 2) {
        piece.arrayBuffer = () => Promise.reject(new DOMException('The requested file could not be read, ' +
          'typically due to permission problems that have occurred after a reference to a file was acquired.',
        'NotReadableError'));
      }
      return piece;
    };
  };

  test('a zip part that the browser cannot hold stops the batch; the parts before it land whole',
    () => onPartsPage(async ({ page, errors, downloads }) => {
      await choose(page, library.files.slice(0, 35)); // three parts: 15, 15 and 5 DOLs
      await page.click('#create');
      await finished(page);
      const message = await page.$eval('#message', (e) => e.textContent);
      assert.match(message, /^Stopped after \d+ of 35 DOLs: .*zip part 2 of 3.*could not be read/);

      // Only the first part was handed over.
      const links = await page.$$eval('a.download-all', (found) => found.map((a) => a.textContent));
      assert.equal(links.length, 1, links.join('; '));
      const perPart = Number(/^Download part 1 of 3 \((\d+) DOLs\)$/.exec(links[0])?.[1]);
      assert.ok(perPart > 0, links[0]);
      const shown = await rows(page);
      assert.ok(shown.slice(0, perPart).every((r) => r.made), 'the first part\'s DOLs are made');
      assert.deepEqual(shown.slice(2 * perPart).filter((r) => r.made).map((r) => r.rom), [],
        'no DOL after the part that failed is shown as made');

      await downloads.until(1);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.deepEqual(downloads.done.map((d) => d.name), ['brevanta-dols-part-1-of-3.zip']);
      const entries = zipEntries([downloads.done[0].file]);
      assert.deepEqual(entries.map((e) => e.name), library.dols.slice(0, perPart));
      entries.forEach((entry, index) => sameAsProgram(entry.bytes, library.native[index], entry.name));
      assert.deepEqual(errors, []);
    }, [secondPartUnreadable]));

  // As when the zip worker fails on the 20th DOL: its zip writer throws there.
  const twentiethEntryFails = () => {
    const NativeBlob = Blob;
    const stub = `(() => {
      let writer;
      let added = 0;
      Object.defineProperty(self, 'brevantaZipWriter', {
        get: () => writer,
        set(value) {
          writer = { ...value, zipWriter(emit) {
            const zip = value.zipWriter(emit);
            return { ...zip, add(entry) {
              added += 1;
              if (added === 20) throw new Error('the writer failed on purpose');
              zip.add(entry);
            } };
          } };
        },
      });
    })();\n`;
    window.Blob = class extends NativeBlob {
      constructor(parts, options) {
        const zipWorker = options?.type === 'text/javascript' && parts.some((part) => String(part).includes('serveRole(zipRole)'));
        super(zipWorker ? [parts[0], stub, ...parts.slice(1)] : parts, options);
      }
    };
  };

  test('a zip part that cannot be made stops the batch, and the page names the part, not the browser',
    () => onPartsPage(async ({ page, errors }) => {
      await choose(page, library.files.slice(0, 35)); // three parts: 15, 15 and 5 DOLs
      await page.click('#create');
      await finished(page);
      assert.match(await page.$eval('#message', (e) => e.textContent),
        /^Stopped after \d+ of 35 DOLs: zip part 2 of 3 could not be made: the writer failed on purpose\. /);
      assert.deepEqual(errors, []);
    }, [twentiethEntryFails]));

  test('the workers\' code URLs are let go once the workers have their code', () => onPartsPage(async ({ page }) => {
    await choose(page, library.files.slice(0, 3));
    await page.click('#create');
    await finished(page);
    const urls = await page.evaluate(() => window.codeUrls);
    assert.ok(urls.made.length >= 2, `${urls.made.length} workers started`);
    assert.deepEqual(urls.made.filter((url) => !urls.revoked.includes(url)), []);
  }, [() => {
    window.codeUrls = { made: [], revoked: [] };
    const [create, revoke] = [URL.createObjectURL, URL.revokeObjectURL];
    URL.createObjectURL = (blob) => {
      const url = create(blob);
      if (blob.type === 'text/javascript') window.codeUrls.made.push(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      window.codeUrls.revoked.push(url);
      revoke(url);
    };
  }]));

  // Headless Chromium cannot answer a picker, so the page is served from a
  // loopback server, where the origin-private file system works, and the
  // pickers give a folder or a file there.
  describe('saved through the File System Access API', () => {
    let server;
    before(async () => { server = await serveFolder(path.dirname(pageFile)); });
    after(async () => server?.close());

    const folderHashes = (page) => page.evaluate(privateFolderHashes, 'sd-card');
    // The one zip file of the private folder: taken away before a test, and its size (0: none).
    const removeZipFile = (page) =>
      page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('brevanta-dols.zip').catch(() => {}));
    const zipFileSize = (page) => page.evaluate(privateFileSize, 'brevanta-dols.zip');

    const files = library.files.slice(0, 5);
    for (const answer of ['skip', 'replace']) {
      test(`into a folder, each DOL as it is made; a file already there is kept or replaced once asked (${answer})`, async () => {
        const { page, requests, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
        try {
          const already = library.dols[2];
          await page.evaluate(async (name) => {
            const root = await navigator.storage.getDirectory();
            await root.removeEntry('sd-card', { recursive: true }).catch(() => {});
            const file = await (await root.getDirectoryHandle('sd-card', { create: true })).getFileHandle(name, { create: true });
            const writable = await file.createWritable();
            await writable.write('kept');
            await writable.close();
          }, already);
          await choose(page, files, 'folder');
          await page.click('#create');
          await page.waitForSelector('#question:not([hidden])');
          assert.match(await page.$eval('#question-text', (e) => e.textContent), new RegExp(`already holds ${already.replace(/[()]/g, '\\$&')}`));
          await page.click(`#${answer}`);
          await finished(page);

          const hashes = await folderHashes(page);
          assert.deepEqual(Object.keys(hashes).sort(), library.dols.slice(0, 5));
          for (const [index, name] of library.dols.slice(0, 5).entries()) {
            const expected = name === already && answer === 'skip' ? Buffer.from('kept')
              : null;
            assert.equal(hashes[name], expected ? sha256(expected) : library.native[index].sha256, name);
          }
          const shown = await rows(page);
          assert.equal(shown[2].outcome, answer === 'skip' ? 'Skipped' : 'Created');
          // A ROM skipped is counted, and the bar ends full.
          assert.equal(await page.$eval('#progress-text', (e) => e.textContent),
            answer === 'skip' ? '4 of 5 made, 1 skipped' : '5 of 5 made');
          assert.deepEqual(await page.$eval('#progress', (e) => [e.value, e.max]), [5, 5]);
          assert.equal(shown.filter((r) => r.made).length, answer === 'skip' ? 4 : 5);
          assert.match(await page.$eval('#all', (e) => e.textContent), new RegExp(`^${answer === 'skip' ? 4 : 5} DOLs saved into the folder sd-card`));
          assert.deepEqual(errors, []);
          assert.deepEqual(elsewhere(requests, server.origin), []);
        } finally {
          await page.close();
        }
      });
    }

    test('into one zip file, streamed as the DOLs are made', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await choose(page, files, 'zip-file');
        await page.click('#create');
        await finished(page);
        assert.match(await page.$eval('#all', (e) => e.textContent), /^5 DOLs saved in one zip, brevanta-dols\.zip/);
        const base64 = await page.evaluate(async () => {
          const file = await (await (await navigator.storage.getDirectory()).getFileHandle('brevanta-dols.zip')).getFile();
          const bytes = new Uint8Array(await file.arrayBuffer());
          let text = '';
          for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
          return btoa(text);
        });
        const zipFile = path.join(scratch, 'saved.zip');
        fs.writeFileSync(zipFile, Buffer.from(base64, 'base64'));
        const entries = zipEntries([zipFile]);
        assert.deepEqual(entries.map((e) => e.name), library.dols.slice(0, 5));
        entries.forEach((entry, index) => sameAsProgram(entry.bytes, library.native[index], entry.name));
        assert.equal(await page.$$eval('a.download-all', (links) => links.length), 0);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('a data file that claims more than it holds: every ROM fails with the tool\'s line, and no zip is written', async () => {
      // The header claims a middle segment of 1.5 GiB that the file does not hold.
      const claims = path.join(scratch, 'claims');
      fs.mkdirSync(claims, { recursive: true });
      fs.writeFileSync(path.join(claims, 'brevanta.bin'), Buffer.concat([dataFileHeader(16, 1.5 * 2 ** 30, 16), Buffer.alloc(48)]));

      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await removeZipFile(page);
        await choose(page, files.slice(0, 3), 'zip-file', path.join(claims, 'brevanta.bin'));
        await page.click('#create');
        await finished(page);
        assert.deepEqual((await rows(page)).map((r) => r.outcome), ['Failed', 'Failed', 'Failed']);
        assert.equal(await page.$eval('li.result .line:last-of-type', (e) => e.textContent),
          'There was an error in the data file! Attempt to create the DOL has failed.');
        assert.match(await page.$eval('#all', (e) => e.textContent), /^No DOL was made, so brevanta-dols\.zip holds none\./);
        assert.equal(await zipFileSize(page), 0, 'nothing was written into the zip file');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    // As when the SD card is full: the zip worker's third write into the zip file fails.
    const thirdZipWriteFails = () => {
      const NativeBlob = Blob;
      const stub = `(() => {
        const write = FileSystemWritableFileStream.prototype.write;
        let writes = 0;
        FileSystemWritableFileStream.prototype.write = function (data) {
          writes += 1;
          return writes === 3 ? Promise.reject(new DOMException('There is not enough space on the disk.', 'QuotaExceededError'))
            : write.call(this, data);
        };
      })();\n`;
      window.Blob = class extends NativeBlob {
        constructor(parts, options) {
          super(options?.type === 'text/javascript' ? [stub, ...parts] : parts, options);
        }
      };
    };

    test('a zip file that cannot be written is given up, and the page says so', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, [pickersInPrivateFolder, thirdZipWriteFails]);
      try {
        await removeZipFile(page);
        await choose(page, files, 'zip-file');
        await page.click('#create');
        await finished(page);
        assert.match(await page.$eval('#message', (e) => e.textContent),
          /^Stopped after \d+ of 5 DOLs: could not write the zip file brevanta-dols\.zip \(There is not enough space on the disk\), so it holds none of the DOLs\. /);
        assert.doesNotMatch(await page.$eval('#all', (e) => e.textContent), /saved in one zip/);
        const written = await zipFileSize(page);
        assert.equal(written, 0, 'the zip file was given up');
        // The batch stopped there: no row turns "Created" afterwards.
        const made = (await rows(page)).filter((r) => r.made).length;
        await new Promise((resolve) => setTimeout(resolve, 1000));
        assert.equal((await rows(page)).filter((r) => r.made).length, made);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('a name that the folder does not take fails that ROM alone', async () => {
      const refused = library.dols[1];
      // The folder's file system takes every name but one, as a real one refuses some.
      const folderRefusingOneName = (name) => {
        window.showDirectoryPicker = async () => {
          const real = await (await navigator.storage.getDirectory()).getDirectoryHandle('sd-card', { create: true });
          return new Proxy(real, {
            get(target, key) {
              if (key === 'getFileHandle') {
                return async (asked, options) => {
                  if (asked === name) throw new TypeError('Name is not allowed.');
                  return target.getFileHandle(asked, options);
                };
              }
              const value = target[key];
              return typeof value === 'function' ? value.bind(target) : value;
            },
          });
        };
      };
      const { page, errors } = await openPage(`${server.origin}/index.html`,
        `(${folderRefusingOneName})(${JSON.stringify(refused)})`);
      try {
        await page.evaluate(async () => {
          await (await navigator.storage.getDirectory()).removeEntry('sd-card', { recursive: true }).catch(() => {});
        });
        await choose(page, files, 'folder');
        await page.click('#create');
        await finished(page);

        const shown = await rows(page);
        assert.deepEqual(shown.map((r) => r.outcome), ['Created', 'Failed', 'Created', 'Created', 'Created']);
        assert.match(await page.$eval('li.result:nth-child(2) .line', (e) => e.textContent),
          /is not a name that the folder takes/);
        const hashes = await folderHashes(page);
        const others = library.dols.slice(0, 5).filter((name) => name !== refused);
        assert.deepEqual(Object.keys(hashes).sort(), others);
        for (const name of others) assert.equal(hashes[name], library.native[library.dols.indexOf(name)].sha256, name);
        assert.match(await page.$eval('#all', (e) => e.textContent), /^4 DOLs saved into the folder sd-card/);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });
  });

  test('a long name without blanks wraps on a phone-width screen', async () => {
    const { page } = await openPage(pathToFileURL(pageFile).href);
    try {
      await page.setViewport({ width: 360, height: 740 });
      const file = path.join(scratch, `${'VeryLongRomNameWithoutAnyBlanks'.repeat(8)}.md`);
      fs.writeFileSync(file, pattern(1000, 4));
      await choose(page, [file]);
      await page.click('#create');
      await finished(page);
      await page.$eval('li.result details', (details) => { details.open = true; });
      const width = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(width <= 360, `the page is ${width} pixels wide`);
    } finally {
      await page.close();
    }
  });
});
