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
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  dataFileHeader, dataFileOf, differenceFromProgram, filesIn, launchChromium, libraryOf, noteTraffic, pattern,
  pickersInPrivateFolder, prependToWorkers, privateFileSize, privateFolderHashes, serveFolder, sha256, watchDownloads, zipEntries,
} from './browser.mjs';
import { ipsPatch } from './rom_fixtures.mjs';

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
  // Each is a function, or a function and its arguments.
  for (const script of [beforeScripts ?? []].flat()) await page.evaluateOnNewDocument(...[script].flat());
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
      assert.equal(downloads.done.length, 1);
      assert.match(downloads.done[0].name, /^brevanta-dols-[\d-]+-part-1\.zip$/);
      const entries = zipEntries([downloads.done[0].file]);
      assert.deepEqual(entries.map((e) => e.name), library.dols.slice(0, perPart));
      entries.forEach((entry, index) => sameAsProgram(entry.bytes, library.native[index], entry.name));
      assert.deepEqual(errors, []);
    }, [secondPartUnreadable]));

  // As when the zip worker fails on the 20th DOL: its zip writer throws
  // there, as it takes in the entry's name (the one text it encodes).
  const twentiethEntryFails = [prependToWorkers, 'zip', `(() => {
    const encode = TextEncoder.prototype.encode;
    let added = 0;
    TextEncoder.prototype.encode = function (text) {
      added += 1;
      if (added === 20) throw new Error('the writer failed on purpose');
      return encode.call(this, text);
    };
  })();\n`];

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
    // The console program's DOL of one ROM, made with the scratch folder's data file.
    function programDol(rom) {
      const folder = fs.mkdtempSync(path.join(scratch, 'program-'));
      fs.copyFileSync(path.join(scratch, 'brevanta.bin'), path.join(folder, 'brevanta.bin'));
      const run = spawnSync(program, [rom], { cwd: folder, input: 'out.dol\n' });
      assert.equal(run.status, 0, `${program} ${rom}`);
      const bytes = fs.readFileSync(path.join(folder, 'out.dol'));
      fs.rmSync(folder, { recursive: true, force: true });
      return bytes;
    }
    // Empties the private folder sd-card and puts these files into it: { name: bytes }.
    const folderHolding = (page, files) => page.evaluate(async (named) => {
      const root = await navigator.storage.getDirectory();
      await root.removeEntry('sd-card', { recursive: true }).catch(() => {});
      const folder = await root.getDirectoryHandle('sd-card', { create: true });
      for (const [name, base64] of Object.entries(named)) {
        const writable = await (await folder.getFileHandle(name, { create: true })).createWritable();
        await writable.write(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
        await writable.close();
      }
    }, Object.fromEntries(Object.entries(files).map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')])));
    const escaped = (text) => text.replace(/[()]/g, '\\$&');

    for (const answer of ['skip', 'replace']) {
      test(`into a folder, each DOL as it is made; a whole DOL already there is kept or replaced once asked (${answer}), any other file replaced unasked`, async () => {
        const { page, requests, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
        try {
          // A whole DOL of its ROM, a byte in its ROM's area changed, as a person
          // may have patched it: only what is cheap to check is checked, so it counts as whole.
          const [already, notWhole, otherRoms] = [library.dols[2], library.dols[3], library.dols[4]];
          const patched = programDol(library.files[2]);
          patched[3000 + 1000] ^= 1;
          await folderHolding(page, { [already]: patched, [notWhole]: Buffer.from('kept'),
            [otherRoms]: programDol(library.files[0]) });
          await choose(page, files(), 'folder');
          await page.click('#create');
          await page.waitForSelector('#question:not([hidden])');
          assert.equal(await page.$eval('#question-text', (e) => e.textContent),
            `The folder already holds ${already}. Replace it with the new DOL, or keep it and skip that ROM?`);
          await page.click(`#${answer}`);
          await finished(page);

          const hashes = await folderHashes(page);
          assert.deepEqual(Object.keys(hashes).sort(), library.dols.slice(0, 5));
          for (const [index, name] of library.dols.slice(0, 5).entries()) {
            assert.equal(hashes[name], name === already && answer === 'skip' ? sha256(patched) : library.native[index].sha256, name);
          }
          const shown = await rows(page);
          assert.equal(shown[2].outcome, answer === 'skip' ? 'Skipped' : 'Created');
          // A ROM skipped is counted, and the bar ends full.
          assert.equal(await page.$eval('#progress-text', (e) => e.textContent),
            answer === 'skip' ? '4 of 5 made, 1 skipped' : '5 of 5 made');
          assert.deepEqual(await page.$eval('#progress', (e) => [e.value, e.max]), [5, 5]);
          assert.equal(shown.filter((r) => r.made).length, answer === 'skip' ? 4 : 5);
          assert.equal(await page.$eval('#summary', (e) => e.textContent),
            `${answer === 'skip' ? 4 : 5} DOLs saved into the folder sd-card. ${answer === 'skip' ? '1 skipped, ' : ''}` +
            '2 replaced files of their names in the folder that were not whole DOLs of their ROMs.');
          assert.deepEqual(errors, []);
          assert.deepEqual(elsewhere(requests, server.origin), []);
        } finally {
          await page.close();
        }
      });
    }

    test('from the click until the batch ends no row changes: while the question waits, a name or patch changed is not taken, and the DOLs are those the rows showed', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        const [first, second] = files();
        const patched = Buffer.from(fs.readFileSync(second));
        patched.fill(0x5a, 0x300, 0x400);
        const [patchFile, patchedRom] = filesIn(scratch, 'locked-', {
          [`${path.parse(second).name}.ips`]: ipsPatch(fs.readFileSync(second), patched), 'patched.md': patched });
        await folderHolding(page, { [library.dols[0]]: programDol(first) });
        await (await page.$('#data-file')).uploadFile(path.join(scratch, 'brevanta.bin'));
        await (await page.$('#roms')).uploadFile(first, second, patchFile);
        await page.waitForFunction(() => document.querySelectorAll('select.patch').length === 2 &&
          [...document.querySelectorAll('.output-name')].every((input) => input.value !== ''));
        await page.click('input[name=delivery][value=folder]');
        await page.click('#create');
        await page.waitForSelector('#question:not([hidden])');
        const locked = () => page.evaluate(() => ({
          names: [...document.querySelectorAll('.output-name')].map((field) => field.readOnly),
          patches: [...document.querySelectorAll('select.patch')].map((select) => select.disabled),
        }));
        assert.deepEqual(await locked(), { names: [true, true], patches: [true, true] });
        // A person typing meanwhile, and a script choosing no patch, change nothing.
        await page.type('li.result:nth-child(2) .output-name', ' again');
        await page.select('li.result:nth-child(2) select.patch', '');
        await page.click('#replace');
        await finished(page);
        assert.deepEqual(await locked(), { names: [false, false], patches: [false, false] });
        const hashes = await folderHashes(page);
        assert.deepEqual(Object.keys(hashes).sort(), library.dols.slice(0, 2));
        assert.equal(hashes[library.dols[1]], sha256(programDol(patchedRom)), 'the patched DOL, under the name shown');
        assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) =>
          [li.querySelector('.output-name').value, li.querySelector('select.patch').selectedOptions[0].textContent])),
        [[library.dols[0], 'no patch'], [library.dols[1], path.basename(patchFile)]]);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('into a folder that holds every DOL already, all of them kept: the page says that none was saved, and why', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await folderHolding(page, Object.fromEntries(library.dols.slice(0, 3)
          .map((name, index) => [name, programDol(library.files[index])])));
        await choose(page, files().slice(0, 3), 'folder');
        await page.click('#create');
        await page.waitForSelector('#question:not([hidden])');
        assert.match(await page.$eval('#question-text', (e) => e.textContent), /^The folder already holds 3 files of these names: /);
        await page.click('#skip');
        await finished(page);
        assert.equal(await page.$eval('#summary', (e) => e.textContent),
          'No DOL was saved into the folder sd-card: each one was there already, and was kept. 3 skipped.');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    // Files of the page's own making while a DOL is unfinished, and the browser's swap files.
    const unfinished = (name) => /^\.brevanta-[0-9a-z-]+\.part(\.crswap)?$/.test(name) || name.endsWith('.crswap');
    const madeRows = async (page) => (await rows(page)).filter((r) => r.made).map((r) => `${path.parse(r.rom).name}.dol`);

    test('Cancel into a folder: every DOL that landed has its row and is counted, and nothing else is there', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await folderHolding(page, {});
        await choose(page, library.files, 'folder');
        await page.evaluate(() => {
          new MutationObserver(() => {
            // The first row made is drawn at once, the next ones a few times a second.
            if (document.querySelectorAll('li.result.made').length >= 1) document.querySelector('#cancel').click();
          }).observe(document.querySelector('#results'), { subtree: true, attributes: true, attributeFilter: ['class'] });
        });
        await page.click('#create');
        await finished(page);
        const hashes = await folderHashes(page);
        const made = await madeRows(page);
        assert.deepEqual(Object.keys(hashes).sort(), [...made].sort(), 'the folder holds the DOLs shown as made, and only them');
        for (const name of made) assert.equal(hashes[name], library.native[library.dols.indexOf(name)].sha256, name);
        assert.ok(made.length < librarySize, `${made.length} made`);
        assert.equal(await page.$eval('#summary', (e) => e.textContent),
          `Cancelled: ${made.length} of ${librarySize} DOLs ${made.length === 1 ? 'was' : 'were'} made and saved; the others were not made.`);
        assert.equal(await page.$eval('#progress-text', (e) => e.textContent), `${made.length} of ${librarySize} made`);
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('a tab closed during a batch into a folder leaves only whole DOLs under their names; the next run cleans up, replacing unasked what is not whole', async () => {
      const first = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      await folderHolding(first.page, {});
      await choose(first.page, library.files, 'folder');
      await first.page.click('#create');
      // The first row made is drawn at once, the next ones a few times a second.
      await first.page.waitForFunction(() => document.querySelectorAll('li.result.made').length >= 1);
      // Leaving asks first while a batch runs; the page is then closed as a tab is, without asking.
      assert.equal(await first.page.evaluate(() => {
        const leaving = new Event('beforeunload', { cancelable: true });
        window.dispatchEvent(leaving);
        return leaving.defaultPrevented;
      }), true);
      await first.page.close();

      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        const left = await folderHashes(page);
        const dolsLeft = Object.keys(left).filter((name) => !unfinished(name));
        assert.ok(dolsLeft.length >= 1 && dolsLeft.length <= librarySize - 3, `${dolsLeft.length} DOLs left`);
        for (const name of dolsLeft) {
          assert.equal(left[name], library.native[library.dols.indexOf(name)]?.sha256, `${name} is a whole DOL`);
        }
        // What is not whole: an empty file, one cut short, another ROM's DOL, under three names not made.
        const [empty, short, other] = library.dols.filter((name) => !(name in left)).slice(-3);
        await page.evaluate(async (named) => {
          const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle('sd-card');
          const firstDol = await (await folder.getFileHandle(named.firstDol)).getFile();
          for (const [name, bytes] of [[named.empty, new Blob([])], [named.short, firstDol.slice(0, 1000)], [named.other, firstDol]]) {
            const writable = await (await folder.getFileHandle(name, { create: true })).createWritable();
            await writable.write(bytes);
            await writable.close();
          }
        }, { empty, short, other, firstDol: dolsLeft[0] });

        await choose(page, library.files, 'folder');
        await page.click('#create');
        await page.waitForSelector('#question:not([hidden])');
        assert.match(await page.$eval('#question-text', (e) => e.textContent), dolsLeft.length === 1
          ? new RegExp(`^The folder already holds ${escaped(dolsLeft[0])}\\. Replace it `)
          : new RegExp(`^The folder already holds ${dolsLeft.length} files of these names: `));
        assert.doesNotMatch(await page.$eval('#question-text', (e) => e.textContent), new RegExp(`${escaped(empty)}|${escaped(other)}`));
        await page.click('#skip');
        await finished(page);
        const hashes = await folderHashes(page);
        assert.deepEqual(Object.keys(hashes).sort(), library.dols, 'no file of the page\'s own names is left');
        library.dols.forEach((name, index) => assert.equal(hashes[name], library.native[index].sha256, name));
        assert.match(await page.$eval('#summary', (e) => e.textContent),
          new RegExp(`^${librarySize - dolsLeft.length} DOLs saved into the folder sd-card\\. ${dolsLeft.length} skipped, ` +
            '3 replaced files of their names in the folder that were not whole DOLs of their ROMs\\.$'));
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('leaving during a batch asks first, and the page stays', async () => {
      const { page, errors } = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      try {
        await folderHolding(page, {});
        await choose(page, library.files.slice(0, 20), 'folder');
        await page.click('#create');
        await page.waitForFunction(() => document.querySelectorAll('li.result.made').length >= 1);
        const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
          resolve(dialog.type());
          await dialog.dismiss();
        }));
        page.reload().catch(() => {}); // stays unfinished: the page was not left
        const notAsked = new Promise((resolve) => setTimeout(resolve, 30_000, 'not asked within 30 s').unref());
        assert.equal(await Promise.race([asked, notAsked]), 'beforeunload');
        await finished(page);
        assert.equal((await rows(page)).filter((r) => r.made).length, 20, 'the batch ran to its end');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('into a folder that moves no file: each DOL is written under its name, and nothing else is left', async () => {
      const movesNothing = () => {
        const NativeBlob = Blob;
        const stub = `FileSystemFileHandle.prototype.move = () =>
          Promise.reject(new DOMException('The operation is not supported.', 'NotSupportedError'));\n`;
        window.Blob = class extends NativeBlob {
          constructor(parts, options) {
            super(options?.type === 'text/javascript' ? [stub, ...parts] : parts, options);
          }
        };
      };
      const { page, errors } = await openPage(`${server.origin}/index.html`, [pickersInPrivateFolder, movesNothing]);
      try {
        await folderHolding(page, {});
        await choose(page, files(), 'folder');
        await page.click('#create');
        await finished(page);
        const hashes = await folderHashes(page);
        assert.deepEqual(Object.keys(hashes).sort(), library.dols.slice(0, 5));
        library.dols.slice(0, 5).forEach((name, index) => assert.equal(hashes[name], library.native[index].sha256, name));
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
        assert.match(await page.$eval('#summary', (e) => e.textContent), /^5 DOLs saved in one zip, brevanta-dols\.zip/);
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
        assert.equal(await page.evaluate(privateFileSize, 'brevanta-dols.zip.part'), 0, 'no unfinished zip file is left');
        assert.deepEqual(errors, []);
      } finally {
        await page.close();
      }
    });

    test('a tab closed while one zip file is written leaves it named as unfinished, never as the zip', async () => {
      const first = await openPage(`${server.origin}/index.html`, pickersInPrivateFolder);
      await removeZipFile(first.page);
      await first.page.evaluate(async () => (await navigator.storage.getDirectory()).removeEntry('brevanta-dols.zip.part').catch(() => {}));
      await choose(first.page, library.files, 'zip-file');
      await first.page.click('#create');
      // The first row made is drawn at once, the next ones a few times a second.
      await first.page.waitForFunction(() => document.querySelectorAll('li.result.made').length >= 1);
      await first.page.close();
      const { page } = await openPage(`${server.origin}/index.html`);
      try {
        const names = await page.evaluate(async () => {
          const found = [];
          for await (const name of (await navigator.storage.getDirectory()).keys()) found.push(name);
          return found;
        });
        assert.ok(!names.includes('brevanta-dols.zip'), `the private folder holds ${names.join(', ')}`);
        assert.ok(names.includes('brevanta-dols.zip.part'), `the private folder holds ${names.join(', ')}`);
      } finally {
        await page.close();
      }
    });

    test('a data file that claims more than it holds: the page says so at the top, no ROM is made, and no zip is written', async () => {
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
        assert.deepEqual((await rows(page)).map((r) => r.outcome), [null, null, null]);
        assert.equal(await page.$eval('#message', (e) => e.textContent), 'brevanta.bin is cut short: it '
          + 'ends inside or right after its middle segment, so no DOL can be made with it. Choose the data file that comes with the emulator.');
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
        assert.doesNotMatch(await page.$eval('#outcome', (e) => e.textContent), /saved in one zip/);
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
          const move = FileSystemFileHandle.prototype.move;
          FileSystemFileHandle.prototype.move = function (...args) {
            return args.at(-1) === ${JSON.stringify(name)} ? Promise.reject(new TypeError('Name is not allowed.'))
              : move.apply(this, args);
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
        assert.deepEqual(Object.keys(hashes).sort(), others, 'nothing is left of the DOL that was refused');
        for (const name of others) assert.equal(hashes[name], library.native[library.dols.indexOf(name)].sha256, name);
        assert.match(await page.$eval('#summary', (e) => e.textContent), /^4 DOLs saved into the folder sd-card/);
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
