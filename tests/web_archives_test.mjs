// ROMs as people keep them, on the web page in a real browser, used as a
// person uses it: a solid .7z of a set and a .gz of one ROM (made here by
// 7-Zip's 7zz and gzip), copier dumps made from plain ROMs by this test, and
// IPS and BPS patches written by this test's own makers, paired by name.
// Every DOL is taken through the browser's own download path and compared
// byte for byte with the console program's DOL of the ROM inside, made
// plain or patched here.
//
//   BREVANTA_BROWSER=webkit BREVANTA_WEB_PAGE=build-web/web/index.html \
//     BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/web_archives_test.mjs
import { createHash } from 'node:crypto';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  dataFileOf, differenceFromProgram, filesIn, launch, nativeDols, onPageOf, pattern, prependToWorkers, zipEntries,
} from './browser.mjs';
import { bpsPatch, cartridge, crcOf, headered, interleaved, ipsPatch } from './rom_fixtures.mjs';
import { problemText } from '../web/page/wording.js';
import { problem } from '../web/shared/problems.js';
import { romExtensions } from '../web/shared/rom_files.js';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const engine = process.env.BREVANTA_BROWSER ?? 'chromium';

const KiB = 1024;
// A problem's English words, as the page says them.
const words = (code, params) => problemText('en', problem(code, params));
const setSize = 50;

// A ROM as a patch makes it: bytes changed, a run of one byte, cut or grown by `grown`.
function changed(rom, seed, grown) {
  const target = new Uint8Array(rom.length + grown);
  target.set(grown < 0 ? rom.subarray(0, target.length) : rom);
  target.set(new TextEncoder().encode('TRANSLATED'), 0x150);
  target.fill(0, 0x1000, 0x1000 + 300);
  target.set(pattern(100, seed), 0x2345);
  if (grown > 0) target.set(pattern(grown, seed + 1), rom.length);
  return target;
}

// ---- the browser ----

let browser;
let scratch;
let dataFilePath;

// The test's data file's segments.
const segments = [pattern(3000, 1), pattern(2000, 2), pattern(500, 3)];

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), `brevanta-archives-${engine}-`));
  dataFilePath = path.join(scratch, 'brevanta.bin');
  fs.writeFileSync(dataFilePath, dataFileOf(...segments));
  browser = await launch(engine, scratch);
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// Files of a test in folders of their own: { name: bytes } → paths.
const filesOf = (prefix, named) => filesIn(scratch, prefix, named);

// The DOL of `rom` with the test's data file, worked out one byte at a time,
// as { size, sha256 } like the console program's (nativeDols).
function modelDol(rom) {
  const [head, middle, tail] = segments.map((segment) => Buffer.from(segment));
  const area = Buffer.alloc(4 * 1024 * 1024, 0xFF);
  const taken = rom.subarray(0, area.length);
  area.set(taken);
  const record = Buffer.alloc(16);
  record.writeUInt32BE(taken.length, 0);
  const lanes = new Array(12).fill(0);
  taken.forEach((byte, i) => { lanes[i % 12] ^= byte; });
  lanes.forEach((lane, k) => { record[4 + k] = ~lane & 0xFF; });
  const dol = Buffer.concat([head, area, middle, record, tail]);
  return { size: dol.length, sha256: createHash('sha256').update(dol).digest('hex') };
}

// The console program's DOLs of these ROMs' bytes, made with the test's data file.
async function consoleDols(roms) {
  const folder = fs.mkdtempSync(path.join(scratch, 'native-'));
  fs.copyFileSync(dataFilePath, path.join(folder, 'brevanta.bin'));
  const files = roms.map((bytes, index) => {
    const file = path.join(folder, `rom-${index}.md`);
    fs.writeFileSync(file, bytes);
    return file;
  });
  return nativeDols(program, folder, files);
}

const onPage = (body) => onPageOf(browser, pathToFileURL(pageFile).href, body);

// Chooses the data file and the files, and waits until each of `count` rows
// has its DOL's name, or is refused one, and says what its ROM is.
async function choose(page, files, count) {
  await page.choose('#data-file', [dataFilePath]);
  await page.choose('#roms', files);
  await page.waitFor((n) => document.querySelectorAll('li.result').length === n
    && [...document.querySelectorAll('li.result')].every((li) => li.querySelector('.output-name').disabled
      || !li.querySelector('.facts').hidden), count);
}

async function press(page, runs = 1) {
  await page.click('#create');
  await page.waitFor((n) => document.querySelector('#results').dataset.runs === String(n), runs);
}

// What each row shows.
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => ({
  rom: li.dataset.rom,
  name: li.querySelector('.output-name').value,
  made: li.classList.contains('made'),
  facts: li.querySelector('.facts:not([hidden])')?.textContent ?? null,
  note: li.querySelector('.note:not([hidden])')?.textContent ?? null,
  patch: li.querySelector('select.patch')?.selectedOptions[0]?.textContent ?? null,
  lines: [...li.querySelectorAll('.line')].map((line) => line.textContent),
})));

// The DOLs of the batch's one zip, each compared with the console's DOL of its ROM.
async function zipHolds(page, dols, native) {
  const zip = await page.download('a#download-all');
  const file = path.join(scratch, `${Date.now()}-${zip.name}`);
  fs.writeFileSync(file, zip.bytes);
  const entries = zipEntries([file]);
  assert.deepEqual(entries.map((entry) => entry.name), dols);
  entries.forEach((entry, index) => assert.equal(differenceFromProgram(entry.bytes, native[index]), null, entry.name));
}

describe(`ROMs in archives, copier dumps and patches, in ${engine}`, () => {
  test(`a solid .7z of ${setSize} ROMs and a .gz make the console's DOLs of the ROMs inside`, () => onPage(async (page) => {
    const folder = fs.mkdtempSync(path.join(scratch, 'set-'));
    fs.mkdirSync(path.join(folder, 'Set'));
    const names = Array.from({ length: setSize }, (_, index) => `Game ${String(index + 1).padStart(2, '0')} (World).md`);
    const roms = names.map((name, index) => cartridge({ overseas: name, body: pattern(8 * KiB + index * 100, 100 + index) }));
    names.forEach((name, index) => fs.writeFileSync(path.join(folder, 'Set', name), roms[index]));
    fs.writeFileSync(path.join(folder, 'Set', 'readme.txt'), 'not a ROM');
    const made = spawnSync('7zz', ['a', '-bd', '-ms=on', 'Set.7z', 'Set'], { cwd: folder, encoding: 'utf8' });
    assert.equal(made.status, 0, `7zz: ${made.stdout}${made.stderr}`);
    const single = cartridge({ overseas: 'SINGLE', body: pattern(20 * KiB, 7) });
    fs.writeFileSync(path.join(folder, 'Single (Japan).md'), single);
    assert.equal(spawnSync('gzip', ['-k', 'Single (Japan).md'], { cwd: folder }).status, 0);

    await choose(page, [path.join(folder, 'Set.7z'), path.join(folder, 'Single (Japan).md.gz')], setSize + 1);
    const before = await rows(page);
    assert.deepEqual(before.map((row) => [row.rom, row.name]), [
      ...names.map((name) => [`Set.7z: Set/${name}`, name.replace(/\.md$/, '.dol')]),
      ['Single (Japan).md.gz: Single (Japan).md', 'Single (Japan).dol'],
    ]);
    assert.deepEqual([before[0], before.at(-1)].map((row) => row.facts.split(' · ').with(1, '').join(' · ')),
      [`${names[0]} ·  · CRC-32 ${crcOf(roms[0])}`, `SINGLE ·  · CRC-32 ${crcOf(single)}`]);
    // The batch reads the solid set through once, not once for each of its ROMs.
    await page.evaluate((name) => {
      window.archiveBytesRead = 0;
      const counted = (blob, bytes) => { if (blob.name === name) window.archiveBytesRead += bytes; };
      const { slice, arrayBuffer } = Blob.prototype;
      Blob.prototype.slice = function (start = 0, end = this.size, ...rest) {
        counted(this, Math.min(end, this.size) - start);
        return slice.call(this, start, end, ...rest);
      };
      Blob.prototype.arrayBuffer = function () {
        counted(this, this.size);
        return arrayBuffer.call(this);
      };
    }, 'Set.7z');
    await press(page);
    const setSize7z = fs.statSync(path.join(folder, 'Set.7z')).size;
    const read = await page.evaluate(() => window.archiveBytesRead);
    assert.ok(read >= setSize7z && read <= 1.1 * setSize7z + 64 * KiB, `${read} bytes read of a set of ${setSize7z}`);
    const after = await rows(page);
    assert.deepEqual(after.filter((row) => !row.made), []);
    await zipHolds(page, after.map((row) => row.name), await consoleDols([...roms, single]));
  }));

  test('archives that cannot be read are refused when chosen, each on a row of its own, and make no DOL', () => onPage(async (page) => {
    const folder = fs.mkdtempSync(path.join(scratch, 'refused-'));
    const rom = cartridge({ overseas: 'GAME', body: pattern(16 * KiB, 51) });
    fs.writeFileSync(path.join(folder, 'Game.md'), rom);
    fs.writeFileSync(path.join(folder, 'readme.txt'), 'not a ROM');
    const sevenZip = (...args) => assert.equal(spawnSync('7zz', ['a', '-bd', ...args], { cwd: folder }).status, 0);
    sevenZip('Locked.7z', '-psecret', 'Game.md');
    sevenZip('Hidden.7z', '-psecret', '-mhe=on', 'Game.md');
    sevenZip('Notes.7z', 'readme.txt');
    sevenZip('Whole.7z', 'Game.md');
    const whole = fs.readFileSync(path.join(folder, 'Whole.7z'));
    fs.writeFileSync(path.join(folder, 'Cut.7z'), whole.subarray(0, whole.length - 40));
    fs.writeFileSync(path.join(folder, 'Other.gz'), pattern(1000, 52));
    const files = ['Locked.7z', 'Hidden.7z', 'Notes.7z', 'Cut.7z', 'Other.gz', 'Game.md'].map((name) => path.join(folder, name));
    await choose(page, files, 6);
    await press(page);
    const shown = await rows(page);
    assert.deepEqual(shown.map((row) => [row.rom, row.name, row.made, row.note]), [
      ['Locked.7z: Game.md', '', false, words('archive-entry-encrypted', { archive: 'Locked.7z', entry: 'Game.md' })],
      ['Hidden.7z', '', false, words('archive-encrypted-headers', { archive: 'Hidden.7z' })],
      ['Notes.7z', '', false, words('archive-no-rom', { archive: 'Notes.7z', extensions: romExtensions })],
      ['Cut.7z', '', false, words('archive-truncated', { archive: 'Cut.7z' })],
      ['Other.gz', '', false, words('archive-not-this-kind', { archive: 'Other.gz' })],
      ['Game.md', 'Game.dol', true, null],
    ]);
  }));

  test('an archive reader that cannot start says so on the archive\'s row; a ROM chosen beside it is made', () => onPage(async (page) => {
    const folder = fs.mkdtempSync(path.join(scratch, 'no-reader-'));
    const rom = cartridge({ overseas: 'GAME', body: pattern(16 * KiB, 53) });
    fs.writeFileSync(path.join(folder, 'Game.md'), rom);
    fs.writeFileSync(path.join(folder, 'Plain.md'), rom);
    assert.equal(spawnSync('7zz', ['a', '-bd', 'Set.7z', 'Game.md'], { cwd: folder }).status, 0);
    // The archive readers' module is compiled on its own, unlike the tool's: here it can not be.
    await page.evaluate(prependToWorkers, 'make',
      'WebAssembly.compile = () => Promise.reject(new RangeError("out of memory for the archive reader"));\n');
    await choose(page, ['Set.7z', 'Plain.md'].map((name) => path.join(folder, name)), 2);
    await press(page);
    const shown = await rows(page);
    assert.deepEqual(shown.map((row) => [row.rom, row.name, row.made, row.note]), [
      ['Set.7z', '', false, words('archive-reader-failed', { archive: 'Set.7z', reason: 'out of memory for the archive reader' })],
      ['Plain.md', 'Plain.dol', true, null],
    ]);
  }));

  test('a copier\'s dump is made plain, and says so; used as it is, it makes the dump\'s own DOL', () => onPage(async (page) => {
    const plain = cartridge({ overseas: 'PLAIN GAME', body: pattern(64 * KiB - 0x200, 21) });
    const other = cartridge({ overseas: 'HEADERED GAME', body: pattern(32 * KiB - 0x200, 22) });
    const files = filesOf('dumps-', { 'Plain Game.smd': interleaved(plain), 'Headered Game.bin': headered(other) });
    await choose(page, files, 2);
    const shown = await rows(page);
    assert.deepEqual(shown.map((row) => row.facts.startsWith('a copier dump, made plain: ')), [true, true]);
    assert.deepEqual(shown.map((row) => row.facts.endsWith(`CRC-32 ${crcOf(row === shown[0] ? plain : other)}`)), [true, true]);
    await press(page);
    await zipHolds(page, ['Plain Game.dol', 'Headered Game.dol'], await consoleDols([plain, other]));

    // Turned off for the interleaved one: the row is surveyed again, and its DOL made of the file as it is.
    await page.click('li.result:first-child button.plain');
    await page.waitFor(() => document.querySelector('li.result .facts').textContent.startsWith('A copier'));
    await press(page, 2);
    // The console program makes every dump plain, so the dump's own DOL comes
    // from a model of the DOL, which first makes the plain ROM's as the program does.
    const [ofPlain] = await consoleDols([plain]);
    assert.deepEqual(modelDol(Buffer.from(plain)), ofPlain);
    const dump = modelDol(Buffer.from(interleaved(plain)));
    const dol = await page.download('li.result:first-child a.download');
    assert.equal(dol.name, 'Plain Game.dol');
    assert.equal(differenceFromProgram(dol.bytes, dump), null);
  }));

  test('ROMs chosen before the data file: an archive, a zip and a dump get their rows, words and DOLs', () => onPage(async (page) => {
    const folder = fs.mkdtempSync(path.join(scratch, 'first-'));
    const [inSet, inZip, plain] = [
      cartridge({ overseas: 'IN SET', body: pattern(9 * KiB, 61) }),
      cartridge({ overseas: 'IN ZIP', body: pattern(7 * KiB, 62) }),
      cartridge({ overseas: 'DUMPED', body: pattern(32 * KiB - 0x200, 63) }),
    ];
    fs.writeFileSync(path.join(folder, 'In Set.md'), inSet);
    assert.equal(spawnSync('7zz', ['a', '-bd', 'Set.7z', 'In Set.md'], { cwd: folder }).status, 0);
    fs.writeFileSync(path.join(folder, 'In Zip.md'), inZip);
    assert.equal(spawnSync('zip', ['-q', 'In Zip.zip', 'In Zip.md'], { cwd: folder }).status, 0);
    fs.writeFileSync(path.join(folder, 'Dumped.smd'), interleaved(plain));
    await page.choose('#roms', ['Set.7z', 'In Zip.zip', 'Dumped.smd'].map((name) => path.join(folder, name)));
    await page.waitFor(() => document.querySelectorAll('li.result .facts:not([hidden])').length === 3);
    await page.choose('#data-file', [dataFilePath]);
    const shown = await rows(page);
    assert.deepEqual(shown.map((row) => row.name), ['In Set.dol', 'In Zip.dol', 'Dumped.dol']);
    assert.ok(shown[2].facts.startsWith('a copier dump, made plain: '), shown[2].facts);
    await press(page);
    await zipHolds(page, ['In Set.dol', 'In Zip.dol', 'Dumped.dol'], await consoleDols([inSet, inZip, plain]));
  }));

  test('IPS and BPS patches paired by name make the patched ROMs\' DOLs; a BPS for another ROM is refused naming both CRCs',
    () => onPage(async (page) => {
      const alpha = cartridge({ overseas: 'ALPHA', body: pattern(48 * KiB, 31) });
      const beta = cartridge({ overseas: 'BETA', body: pattern(40 * KiB, 32) });
      const gamma = cartridge({ overseas: 'GAMMA', body: pattern(30 * KiB, 33) });
      const delta = cartridge({ overseas: 'DELTA', body: pattern(20 * KiB, 34) });
      const elsewhere = cartridge({ overseas: 'ELSEWHERE', body: pattern(30 * KiB, 35) });
      const [alpha2, beta2, delta2] = [changed(alpha, 41, -5000), changed(beta, 42, 3000), changed(delta, 44, 0)];
      // A patch inside an archive, beside its ROM.
      const folder = fs.mkdtempSync(path.join(scratch, 'patched-'));
      fs.writeFileSync(path.join(folder, 'Delta.md'), delta);
      fs.writeFileSync(path.join(folder, 'Delta.bps'), bpsPatch(delta, delta2));
      assert.equal(spawnSync('7zz', ['a', '-bd', 'Delta.7z', 'Delta.md', 'Delta.bps'], { cwd: folder }).status, 0);
      const files = [...filesOf('patches-', {
        'Alpha (Japan).md': alpha, 'Beta (USA).md': beta, 'Gamma.md': gamma,
        'alpha (japan).ips': ipsPatch(alpha, alpha2), 'Beta (USA).bps': bpsPatch(beta, beta2),
        'Gamma.bps': bpsPatch(elsewhere, changed(elsewhere, 43, 0)), 'Orphan.ips': ipsPatch(gamma, gamma),
      }), path.join(folder, 'Delta.7z')];
      await choose(page, files, 4);
      const shown = await rows(page);
      assert.deepEqual(shown.map((row) => [row.rom, row.patch]), [['Alpha (Japan).md', 'alpha (japan).ips'],
        ['Beta (USA).md', 'Beta (USA).bps'], ['Gamma.md', 'Gamma.bps'], ['Delta.7z: Delta.md', 'Delta.7z: Delta.bps']]);
      assert.equal(await page.evaluate(() => document.querySelector('#unpaired').textContent),
        'Orphan.ips is named for no ROM chosen: choose it on a row, if it is for one.');
      // The patched ROM's own header and CRC-32: the patch wrote a name of its own into it.
      assert.equal(shown[0].facts, `patched with alpha (japan).ips: TRANSLATED · ${shown[0].facts.split(' · ').slice(1, -1).join(' · ')} · CRC-32 ${crcOf(alpha2)}`);
      assert.ok(shown[1].facts.endsWith(`CRC-32 ${crcOf(beta2)}`), shown[1].facts);
      assert.ok(shown[3].facts.endsWith(`CRC-32 ${crcOf(delta2)}`), shown[3].facts);
      const bothCrcs = new RegExp(`(?=.*${crcOf(elsewhere)})(?=.*${crcOf(gamma)})`, 'i');
      assert.match(shown[2].facts, bothCrcs);

      await press(page);
      const after = await rows(page);
      assert.deepEqual(after.map((row) => row.made), [true, true, false, true]);
      assert.match(after[2].lines.at(-1), bothCrcs);
      await zipHolds(page, ['Alpha (Japan).dol', 'Beta (USA).dol', 'Delta.dol'], await consoleDols([alpha2, beta2, delta2]));

      // "no patch" chosen by hand for the refused one: its DOL is the ROM's own.
      await page.select('li.result:nth-child(3) select.patch', '');
      // Every patch chosen is offered on each row, once the person reaches its choice.
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('li.result')[2].querySelectorAll('option')]
        .map((option) => option.textContent)), ['no patch', 'alpha (japan).ips', 'Beta (USA).bps', 'Gamma.bps', 'Orphan.ips',
        'Delta.7z: Delta.bps']);
      await page.waitFor((crc) => document.querySelectorAll('li.result')[2].querySelector('.facts').textContent.endsWith(crc),
        `CRC-32 ${crcOf(gamma)}`);
      await press(page, 2);
      const [own] = await consoleDols([gamma]);
      const dol = await page.download('li.result:nth-child(3) a.download');
      assert.equal(dol.name, 'Gamma.dol');
      assert.equal(differenceFromProgram(dol.bytes, own), null);
    }));
});
