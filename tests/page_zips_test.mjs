// The page's zip writer, under Node, from its own module: its zips are read
// back by tests/zip_check.py (each local header against the directory, then
// Python's zipfile, which checks every size and CRC-32), `7zz t`, `unzip -t`,
// and the tool's own intake (src/intake), which the page and the console
// program read zips with: the program makes the DOL of a zipped ROM. (The
// intake's zip reader is tested natively, on zips that Python's zipfile and
// Info-ZIP's zip make, in tests/zip_archive_test.cpp.)
//
//   node --test tests/page_zips_test.mjs
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { zipWriter } from '../web/worker/zip_writer.js';
import { checkZips, missingReaders, zipReaders } from './zip_check.mjs';

const MiB = 1024 * 1024;
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const crcOf = (bytes) => zlib.crc32(bytes);

// Bytes that deflate some, the same on every run.
function pattern(size, seed) {
  const bytes = Buffer.alloc(size);
  let value = seed;
  for (let at = 0; at < size; at += 1) {
    value = (value * 1103515245 + 12345) >>> 0;
    bytes[at] = (value >>> 28) * 17;
  }
  return bytes;
}
const rom = pattern(300_000, 1);

let folder;
before(() => { folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-zips-')); });
process.on('exit', () => folder && fs.rmSync(folder, { recursive: true, force: true }));

// ---- the writer ----

// An entry as the page writes one: its bytes deflated in pieces of `pieceSize`,
// each ended by a full flush, the last by the stream's end.
function entryOf(name, bytes, pieceSize = 100_000) {
  const data = [];
  for (let at = 0; at < bytes.length || at === 0; at += pieceSize) {
    const last = at + pieceSize >= bytes.length;
    data.push(zlib.deflateRawSync(bytes.subarray(at, at + pieceSize), { level: 1,
      finishFlush: last ? zlib.constants.Z_FINISH : zlib.constants.Z_FULL_FLUSH }));
  }
  return { name, crc: zlib.crc32(bytes), size: bytes.length, data };
}

function bytesOfZip(entries) {
  const chunks = [];
  const writer = zipWriter((chunk) => chunks.push(chunk));
  for (const { name, bytes } of entries) writer.add(entryOf(name, bytes));
  writer.end();
  return Buffer.concat(chunks);
}

describe('the zip writer', () => {
  const needed = ['python3', '7zz', 'unzip'];

  test('its zips are whole to every reader, names in UTF-8 marked as such, and to the tool\'s own intake', async (t) => {
    if (missingReaders(...needed).length > 0) return t.skip(`not installed: ${missingReaders(...needed).join(', ')}`);
    const entries = [
      { name: 'Sonic the Hedgehog (USA, Europe).dol', bytes: pattern(700_000, 3) },
      { name: 'Pokémon Édition 日本.dol', bytes: pattern(1000, 4) },
      { name: 'Empty.dol', bytes: Buffer.alloc(0) },
    ];
    const zip = bytesOfZip(entries);
    const file = path.join(folder, 'written.zip');
    fs.writeFileSync(file, zip);
    assert.deepEqual(checkZips([file]), [entries.map(({ name, bytes }) => ({ name, size: bytes.length, crc: crcOf(bytes) }))]);
    // And by the tool's own intake, as a ROM's zip: the console program makes the DOL of the ROM inside.
    if (!fs.existsSync(program)) return t.skip(`no program at ${program}: the intake's reading of the zip is not tried`);
    const work = fs.mkdtempSync(path.join(folder, 'intake-'));
    fs.copyFileSync(new URL('../sample/brevanta.bin', import.meta.url), path.join(work, 'brevanta.bin'));
    const rom = pattern(200_000, 6);
    fs.writeFileSync(path.join(work, 'one.zip'), bytesOfZip([{ name: 'Pokémon Édition 日本.md', bytes: rom }]));
    fs.writeFileSync(path.join(work, 'plain.md'), rom);
    const dolOf = (file, dol) => {
      const run = spawnSync(program, [file], { cwd: work, input: `${dol}\n`, encoding: 'utf8' });
      assert.equal(run.status, 0, run.stdout);
      return sha256(fs.readFileSync(path.join(work, dol)));
    };
    assert.equal(dolOf('one.zip', 'zipped.dol'), dolOf('plain.md', 'plain.dol'));
  });

  test('an entry past 4 GiB: the local header\'s 64-bit field holds both sizes, and every reader takes it', (t) => {
    if (missingReaders('python3', '7zz').length > 0) return t.skip(`not installed: ${missingReaders('python3', '7zz').join(', ')}`);
    // Zeros deflate 1,000 to 1: 4.1 GiB of them in a zip of some 4 MiB,
    // beside a small entry whose offset and sizes need no 64-bit field.
    const zeros = Buffer.alloc(64 * MiB);
    const count = 66;
    let crc = 0;
    for (let i = 0; i < count; i += 1) crc = zlib.crc32(zeros, crc);
    const piece = zlib.deflateRawSync(zeros, { level: 9, finishFlush: zlib.constants.Z_FULL_FLUSH });
    const file = path.join(folder, 'wide.zip');
    const out = fs.openSync(file, 'w');
    const writer = zipWriter((chunk) => fs.writeSync(out, chunk));
    const small = pattern(5000, 5);
    writer.add(entryOf('Small.dol', small));
    writer.add({ name: 'Wide.dol', crc, size: count * zeros.length, data: [...Array(count).fill(piece), zlib.deflateRawSync(Buffer.alloc(0))] });
    writer.end();
    fs.closeSync(out);
    // The headers alone: reading 4 GiB through takes each reader seconds
    // (tests/zip_writer_test.mjs does, on DOLs past 4 GiB).
    const [listed] = checkZips([file], { readers: ['python3', '7zz'], headers: true });
    assert.deepEqual(listed, [{ name: 'Small.dol', size: small.length, crc: crcOf(small) },
      { name: 'Wide.dol', size: count * zeros.length, crc }]);
  });
});
