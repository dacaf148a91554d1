// ROMs as people keep them, on the web page in a real browser, used as a
// person uses it: archives made here by 7-Zip's 7zz, Info-ZIP's zip,
// Python's zipfile and gzip (a solid set, zips of several ROMs, an archive of
// patches alone, volumes, a method that the page does not read), copier
// dumps made from plain ROMs by this test, the patches that Flips made
// (tests/fixtures/patches) and IPS and BPS patches of this test's own
// makers, paired by name, and the other files of a ROM folder. Every DOL is
// taken through the browser's own download path and compared byte for byte
// with the console program's DOL of the ROM inside, made plain or patched here.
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
import { fileURLToPath, pathToFileURL } from 'node:url';
import {
  dataFileOf, differenceFromProgram, filesIn, launch, nativeDols, onPageOf, pattern, prependToWorkers, zipEntries,
} from './browser.mjs';
import { bpsPatch, cartridge, crcOf, headered, interleaved, ipsPatch, romEndings } from './rom_fixtures.mjs';
import { problemText } from '../web/page/wording.js';
import { problem } from '../web/shared/problems.js';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const engine = process.env.BREVANTA_BROWSER ?? 'chromium';

const KiB = 1024;
const MiB = 1024 * KiB;
const flips = fileURLToPath(new URL('fixtures/patches/', import.meta.url));
const flipsFile = (name) => fs.readFileSync(path.join(flips, name));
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

const runAll = (command, args, cwd) => {
  const made = spawnSync(command, args, { cwd, encoding: 'utf8' });
  assert.equal(made.status, 0, `${command} ${args.join(' ')}: ${made.stdout}${made.stderr}`);
};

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
// What the line above the rows says of the files left out, and of patches named for no ROM.
const linesAbove = (page) => page.evaluate(() => ({ leftOut: document.querySelector('#left-out')?.textContent ?? null,
  unpaired: document.querySelector('#unpaired')?.textContent ?? null }));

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
    // Before the batch, a solid block is not unpacked: its rows wait for their DOLs; a gzip's header is read from its start.
    assert.deepEqual([before[0].facts, before.at(-1).facts],
      ['Packed in a solid block with other files: what it holds is told once its DOL is made',
        'SINGLE · checksum and CRC-32 told once its DOL is made']);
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
    // What each ROM is, from the same pass that made its DOL.
    assert.deepEqual([after[0], after.at(-1)].map((row) => row.facts.split(' · ').with(1, '').join(' · ')),
      [`${names[0]} ·  · CRC-32 ${crcOf(roms[0])}`, `SINGLE ·  · CRC-32 ${crcOf(single)}`]);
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
      ['Notes.7z', '', false, words('archive-no-rom', { archive: 'Notes.7z', extensions: romEndings })],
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
    await page.waitFor(() => document.querySelector('li.result .facts').textContent.startsWith('This dump starts with a copier'));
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
      const bothCrcs = new RegExp(`(?=.*${crcOf(elsewhere)})(?=.*${crcOf(gamma)})`, 'i');
      assert.match(shown[2].facts, bothCrcs);

      await press(page);
      const after = await rows(page);
      assert.deepEqual(after.map((row) => row.made), [true, true, false, true]);
      // The patched ROM of a solid block, as the pass that made its DOL found it.
      assert.ok(after[3].facts.endsWith(`CRC-32 ${crcOf(delta2)}`), after[3].facts);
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
  test('a zip of several ROMs is a row for each, as a 7z is; a zip holding a ROM and its IPS patches it', () => onPage(async (page) => {
    const folder = fs.mkdtempSync(path.join(scratch, 'zips-'));
    const first = cartridge({ overseas: 'FIRST', body: pattern(12 * KiB, 71) });
    const second = cartridge({ overseas: 'SECOND', body: pattern(20 * KiB, 72) });
    // Python's zipfile: two ROMs and a readme; Info-ZIP's zip: Flips' IPS beside the ROM it was made for.
    runAll('python3', ['-c', `import sys, zipfile
with zipfile.ZipFile('Two.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Two/First (USA).md', open(sys.argv[1], 'rb').read())
    z.writestr('Two/Second (Japan).bin', open(sys.argv[2], 'rb').read())
    z.writestr('Two/readme.txt', 'two ROMs')`, ...filesOf('two-', { 'first.md': first, 'second.md': second })], folder);
    fs.copyFileSync(path.join(flips, 'source.md'), path.join(folder, 'Hack Base (World).md'));
    fs.copyFileSync(path.join(flips, 'few-bytes.ips'), path.join(folder, 'Hack Base (World).ips'));
    runAll('zip', ['-q', 'Hacked.zip', 'Hack Base (World).md', 'Hack Base (World).ips'], folder);
    await choose(page, ['Two.zip', 'Hacked.zip'].map((name) => path.join(folder, name)), 3);
    const shown = await rows(page);
    assert.deepEqual(shown.map((row) => [row.rom, row.name, row.patch]), [
      ['Two.zip: Two/First (USA).md', 'First (USA).dol', 'no patch'],
      ['Two.zip: Two/Second (Japan).bin', 'Second (Japan).dol', 'no patch'],
      ['Hacked.zip', 'Hack Base (World).dol', 'Hacked.zip: Hack Base (World).ips'],
    ]);
    await press(page);
    const target = flipsFile('few-bytes.target.md');
    assert.ok((await rows(page))[2].facts.endsWith(`CRC-32 ${crcOf(target)}`));
    await zipHolds(page, ['First (USA).dol', 'Second (Japan).dol', 'Hack Base (World).dol'],
      await consoleDols([first, second, target]));
  }));

  test('patches wherever they are kept: an archive of patches alone is a set of patches, a zip beside its ROM holds its BPS, a UPS is told as not applied',
    () => onPage(async (page) => {
      const folder = fs.mkdtempSync(path.join(scratch, 'patch-sets-'));
      const source = flipsFile('source.md');
      for (const name of ['Game (USA).md', 'Other (Europe).md', 'Third.md']) fs.writeFileSync(path.join(folder, name), source);
      fs.copyFileSync(path.join(flips, 'few-bytes.ips'), path.join(folder, 'Game (USA).ips'));
      fs.writeFileSync(path.join(folder, 'readme.txt'), 'apply to Game (USA).md');
      runAll('7zz', ['a', '-bd', 'Hack.7z', 'Game (USA).ips', 'readme.txt'], folder);
      fs.copyFileSync(path.join(flips, 'grown.bps'), path.join(folder, 'Other (Europe).bps'));
      runAll('zip', ['-q', 'Other (Europe).zip', 'Other (Europe).bps'], folder);
      fs.writeFileSync(path.join(folder, 'Third.ups'), Buffer.concat([Buffer.from('UPS1'), Buffer.from(pattern(40, 81))]));
      const files = ['Game (USA).md', 'Hack.7z', 'Other (Europe).md', 'Other (Europe).zip', 'Third.md', 'Third.ups']
        .map((name) => path.join(folder, name));
      await choose(page, files, 3);
      const shown = await rows(page);
      assert.deepEqual(shown.map((row) => [row.rom, row.name, row.patch]), [
        ['Game (USA).md', 'Game (USA).dol', 'Hack.7z: Game (USA).ips'],
        ['Other (Europe).md', 'Other (Europe).dol', 'Other (Europe).zip: Other (Europe).bps'],
        ['Third.md', 'Third.dol', 'Third.ups'],
      ]);
      const notApplied = words('patch-not-applied', { patch: 'Third.ups' });
      assert.equal(shown[2].facts, notApplied);
      assert.deepEqual(await linesAbove(page), { leftOut: null, unpaired: null });
      await press(page);
      const after = await rows(page);
      assert.deepEqual(after.map((row) => row.made), [true, true, false]);
      assert.equal(after[2].lines.at(-1), notApplied);
      await zipHolds(page, ['Game (USA).dol', 'Other (Europe).dol'],
        await consoleDols([flipsFile('few-bytes.target.md'), flipsFile('grown.target.md')]));
    }));

  test('the files of a ROM folder: those that are no ROM are told in one line, a CD image and volumes are refused saying why, a gzip without a name takes its own, a method is named',
    () => onPage(async (page) => {
      const folder = fs.mkdtempSync(path.join(scratch, 'folder-'));
      const game = cartridge({ overseas: 'GAME', body: pattern(30 * KiB, 91) });
      const nameless = cartridge({ overseas: 'NAMELESS', body: pattern(10 * KiB, 92) });
      const written = { 'Game.md': game, 'Game.srm': pattern(8 * KiB, 93), 'cover.jpg': Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]),
        pattern(2000, 94)]), 'readme.txt': Buffer.from('a ROM folder'), 'Thumbs.db': pattern(600, 95),
      'Disc (Track 1).bin': Buffer.concat([Buffer.from([0, ...Array(10).fill(0xff), 0]), pattern(9 * MiB, 96)]),
      'Nameless.md': nameless, 'Big.md': cartridge({ overseas: 'VOLUMES', body: pattern(200 * KiB, 97) }) };
      for (const [name, bytes] of Object.entries(written)) fs.writeFileSync(path.join(folder, name), bytes);
      runAll('gzip', ['-n', 'Nameless.md'], folder);
      runAll('7zz', ['a', '-bd', '-v64k', 'Volumes.7z', 'Big.md'], folder);
      runAll('7zz', ['a', '-bd', '-m0=BZip2', 'Other method.7z', 'Game.md'], folder);
      const chosen = ['Game.md', 'Game.srm', 'cover.jpg', 'readme.txt', 'Thumbs.db', 'Disc (Track 1).bin', 'Nameless.md.gz',
        'Volumes.7z.001', 'Volumes.7z.002', 'Other method.7z'];
      await choose(page, chosen.map((name) => path.join(folder, name)), 6);
      assert.deepEqual(await linesAbove(page), { unpaired: null,
        leftOut: '4 files that are not ROMs were left out: Game.srm, cover.jpg, readme.txt, Thumbs.db.' });
      const shown = await rows(page);
      assert.deepEqual(shown.map((row) => [row.rom, row.name, row.note]), [
        ['Game.md', 'Game.dol', null],
        ['Disc (Track 1).bin', '', words('rom-too-large', { file: 'Disc (Track 1).bin', size: { size: 8 * MiB } })],
        ['Nameless.md.gz: Nameless.md', 'Nameless.dol', null],
        ['Volumes.7z.001', '', words('archive-in-volumes', { archive: 'Volumes.7z.001' })],
        ['Volumes.7z.002', '', words('archive-in-volumes', { archive: 'Volumes.7z.002' })],
        ['Other method.7z: Game.md', '', words('archive-entry-method', { archive: 'Other method.7z', entry: 'Game.md', method: 'BZip2' })],
      ]);
      await press(page);
      assert.deepEqual((await rows(page)).map((row) => row.made), [true, false, true, false, false, false]);
      await zipHolds(page, ['Game.dol', 'Nameless.dol'], await consoleDols([game, nameless]));
    }));
});
