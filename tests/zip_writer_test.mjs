// The page's zip writer: its names as unpackers show them, and past 4 GiB, where a zip needs its 64-bit extension:
// a few DOLs of a large data file of random bytes, made by the console
// program, their pieces deflated as the page deflates them (each ended by a
// full flush, the last by the stream's end), written by web/worker/zip_writer.js
// and read back by `unzip -t`, `7zz t`, tests/zip_check.py (each local
// header against the directory) and Python's zipfile, byte for byte.
//
//   BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/zip_writer_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { zipWriter } from '../web/worker/zip_writer.js';
import { dataFileHeader, pattern } from './browser.mjs';
import { checkZips } from './zip_check.mjs';

const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const areaSize = 4 * 1024 * 1024;
const GiB = 1024 ** 3;

const piece = (bytes, last) => zlib.deflateRawSync(bytes, { level: 1,
  finishFlush: last ? zlib.constants.Z_FINISH : zlib.constants.Z_FULL_FLUSH });

// The bytes of [start, start + size) of an open file.
function readAt(descriptor, start, size) {
  const bytes = Buffer.alloc(size);
  fs.readSync(descriptor, bytes, 0, size, start);
  return bytes;
}

// CRC-32, SHA-256 and size of a file, read a block at a time.
function checks(file) {
  const descriptor = fs.openSync(file, 'r');
  const block = Buffer.alloc(64 * 1024 * 1024);
  const hash = createHash('sha256');
  let crc = 0;
  let size = 0;
  for (let read; (read = fs.readSync(descriptor, block, 0, block.length, null)) > 0; size += read) {
    crc = zlib.crc32(block.subarray(0, read), crc);
    hash.update(block.subarray(0, read));
  }
  fs.closeSync(descriptor);
  return { crc, size, sha256: hash.digest('hex') };
}

test('a zip past 4 GiB is whole: unzip -t, 7-Zip and Python\'s zipfile read every DOL back', { timeout: 900_000 }, () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-zip64-'));
  try {
    // DOLs of some 1.1 GiB each that do not compress: four of them pass 4 GiB.
    const head = randomFillSync(Buffer.alloc(1.1 * GiB));
    const middle = Buffer.from(pattern(70_000, 2));
    const tail = Buffer.from(pattern(500, 3));
    fs.writeFileSync(path.join(folder, 'brevanta.bin'),
      Buffer.concat([dataFileHeader(head.length, middle.length, tail.length), head, middle, tail]));
    const segments = { head: piece(head, false), middle: piece(middle, false), tail: piece(tail, true) };

    const zipFile = path.join(folder, 'dols.zip');
    const output = fs.openSync(zipFile, 'w');
    const writer = zipWriter((chunk) => fs.writeSync(output, chunk));
    const made = [];
    for (let index = 0; index < 4; index += 1) {
      const name = `Game ${index + 1} (Wörld).dol`;
      fs.writeFileSync(path.join(folder, 'rom.md'), pattern(300_000 + index, 10 + index));
      execFileSync(program, ['rom.md'], { cwd: folder, input: 'out.dol\n' });
      const dol = path.join(folder, 'out.dol');
      const descriptor = fs.openSync(dol, 'r');
      const area = piece(readAt(descriptor, head.length, areaSize), false);
      const record = piece(readAt(descriptor, head.length + areaSize + middle.length, 16), false);
      fs.closeSync(descriptor);
      const { crc, size, sha256 } = checks(dol);
      fs.rmSync(dol);
      writer.add({ name, crc, size, data: [segments.head, area, segments.middle, record, segments.tail] });
      made.push({ name, size, sha256 });
    }
    writer.end();
    fs.closeSync(output);
    assert.ok(fs.statSync(zipFile).size > 4 * GiB, 'the zip passes 4 GiB');

    // 7-Zip and unzip test every entry; the headers are checked against each other here, the data below.
    checkZips([zipFile], { readers: ['python3'], headers: true });
    for (const [command, ...args] of [['7zz', 't', '-bso0', '-bsp0'], ['unzip', '-tqq']]) {
      const tested = spawnSync(command, [...args, zipFile], { encoding: 'utf8' });
      assert.equal(tested.status, 0, `${command}: ${tested.stdout}${tested.stderr}`);
    }
    const read = spawnSync('python3', ['-c', `
import hashlib, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    out = []
    for info in z.infolist():
        h = hashlib.sha256()
        with z.open(info) as entry:
            for block in iter(lambda: entry.read(1 << 24), b''):
                h.update(block)
        out.append({'name': info.filename, 'size': info.file_size, 'sha256': h.hexdigest()})
print(json.dumps(out))
`, zipFile], { encoding: 'utf8', maxBuffer: 1 << 20 });
    assert.equal(read.status, 0, read.stderr);
    assert.deepEqual(JSON.parse(read.stdout), made);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('names that are not ASCII are unpacked as they are, by unzip, 7-Zip and Python\'s zipfile', () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-zip-names-'));
  try {
    const names = ['Ecco é Test.dol', 'ぷよぷよ (Japan).dol', 'Plain.dol'];
    const data = Buffer.from(pattern(1000, 4));
    const chunks = [];
    const writer = zipWriter((chunk) => chunks.push(Buffer.from(chunk)));
    for (const name of names) writer.add({ name, crc: zlib.crc32(data), size: data.length, data: [piece(data, true)] });
    writer.end();
    const zipFile = path.join(folder, 'dols.zip');
    fs.writeFileSync(zipFile, Buffer.concat(chunks));
    for (const [reader, command] of [['unzip', ['unzip', '-qq', zipFile, '-d']], ['7zz', ['7zz', 'x', '-bso0', '-bsp0', zipFile]],
      ['python3', ['python3', '-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', zipFile]]]) {
      const into = path.join(folder, reader);
      fs.mkdirSync(into);
      const [program, ...args] = command;
      const unpacked = spawnSync(program, reader === '7zz' ? [...args, `-o${into}`] : [...args, into], { encoding: 'utf8' });
      assert.equal(unpacked.status, 0, `${reader}: ${unpacked.stdout}${unpacked.stderr}`);
      assert.deepEqual(fs.readdirSync(into).sort(), [...names].sort(), reader);
      for (const name of names) assert.deepEqual(fs.readFileSync(path.join(into, name)), data, `${reader}: ${name}`);
      const mode = fs.statSync(path.join(into, names[0])).mode & 0o777;
      if (reader === 'unzip') assert.equal(mode, 0o644, 'unzip gives a regular file that all can read');
    }
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
