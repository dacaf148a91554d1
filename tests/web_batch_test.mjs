// The web page with a library, in Chromium, on what only Chromium shows: a
// folder and one zip file through the File System Access API, and what the
// browser, the zip worker or the folder cannot take (a zip part, a name, a
// zip file's write), with stubs put into the page before its scripts run.
// web_parts_test.mjs takes the zip parts in every engine.
//
//   BREVANTA_WEB_PAGE=build-web/web/index.html BREVANTA_DOL_PROGRAM=build/brevanta-dol \
//     node --test tests/web_batch_test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  dataFileHeader, dataFileOf, differenceFromProgram, launchChromium, libraryOf, noteTraffic, pattern,
  pickersInPrivateFolder, privateFileSize, privateFolderHashes, serveFolder, sha256, watchDownloads, zipEntries,
} from './browser.mjs';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');

// A small data file: each DOL is a little over 4 MiB.
const dataFile = dataFileOf(pattern(3000, 1), pattern(2000, 2), pattern(500, 3));

let browser;
let scratch;
let library; // { files, dols, native }: the ROM files, their DOLs' names, and the program's DOLs
// Three zip parts' worth.
const librarySize = 35;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-batch-'));
  fs.writeFileSync(path.join(scratch, 'brevanta.bin'), dataFile);
  library = await libraryOf(scratch, librarySize, program);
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
  await page.waitForFunction((count) => document.querySelectorAll('.output-name').length === count &&
    [...document.querySelectorAll('.output-name')].every((input) => input.value !== ''), {}, files.length);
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

// `expected`: the program's DOL, as nativeDols gives it.
function sameAsProgram(bytes, expected, what) {
  assert.equal(differenceFromProgram(bytes, expected), null, what);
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

const elsewhere = (requests, origin) => requests.filter((url) => !url.startsWith(origin) && !/^(data|blob):/.test(url));

describe('a whole library on the web page', () => {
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

  // As when the zip worker fails on the 20th DOL: its zip writer throws
  // there, as it takes in the entry's name (the one text it encodes).
  const twentiethEntryFails = () => {
    const NativeBlob = Blob;
    const stub = `(() => {
      const encode = TextEncoder.prototype.encode;
      let added = 0;
      TextEncoder.prototype.encode = function (text) {
        added += 1;
        if (added === 20) throw new Error('the writer failed on purpose');
        return encode.call(this, text);
      };
    })();\n`;
    // The page's script is minified, so the zip worker is known by its name,
    // given as it starts from the script's Blob made just before.
    const NativeWorker = Worker;
    let lastScript = null;
    window.Blob = class extends NativeBlob {
      constructor(parts, options) {
        super(parts, options);
        if (options?.type === 'text/javascript') lastScript = parts;
      }
    };
    window.Worker = class extends NativeWorker {
      constructor(url, options) {
        super(options?.name === 'zip'
          ? URL.createObjectURL(new NativeBlob([stub, ...lastScript], { type: 'text/javascript' })) : url, options);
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

    // Five ROMs, once the library is made.
    const files = () => library.files.slice(0, 5);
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
          await choose(page, files(), 'folder');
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

    test('into a folder that holds every DOL already, all of them kept: the page says that none was saved, and why', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await page.evaluate(async (names) => {
          const root = await navigator.storage.getDirectory();
          await root.removeEntry('sd-card', { recursive: true }).catch(() => {});
          const folder = await root.getDirectoryHandle('sd-card', { create: true });
          for (const name of names) await folder.getFileHandle(name, { create: true });
        }, library.dols.slice(0, 3));
        await choose(page, files().slice(0, 3), 'folder');
        await page.click('#create');
        await page.waitForSelector('#question:not([hidden])');
        await page.click('#skip');
        await finished(page);
        assert.equal(await page.$eval('#summary', (e) => e.textContent),
          'No DOL was saved into the folder sd-card: each one was there already, and was kept. 3 skipped.');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('into one zip file, streamed as the DOLs are made', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await choose(page, files(), 'zip-file');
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
        await choose(page, files().slice(0, 3), 'zip-file', path.join(claims, 'brevanta.bin'));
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
        await choose(page, files(), 'zip-file');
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
      // The folder's file system takes every name but one, as a real one
      // refuses some; the makers write into it, so it is told in their code.
      const folderRefusingOneName = (name) => {
        const NativeBlob = Blob;
        const stub = `(() => {
          const getFileHandle = FileSystemDirectoryHandle.prototype.getFileHandle;
          FileSystemDirectoryHandle.prototype.getFileHandle = function (asked, options) {
            return asked === ${JSON.stringify(name)} ? Promise.reject(new TypeError('Name is not allowed.'))
              : getFileHandle.call(this, asked, options);
          };
        })();\n`;
        window.Blob = class extends NativeBlob {
          constructor(parts, options) {
            super(options?.type === 'text/javascript' ? [stub, ...parts] : parts, options);
          }
        };
      };
      const { page, errors } = await openPage(`${server.origin}/index.html`,
        [pickersInPrivateFolder, `(${folderRefusingOneName})(${JSON.stringify(refused)})`]);
      try {
        await page.evaluate(async () => {
          await (await navigator.storage.getDirectory()).removeEntry('sd-card', { recursive: true }).catch(() => {});
        });
        await choose(page, files(), 'folder');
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
