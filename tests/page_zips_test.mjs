// The page's zip reader and zip writer, under Node, from their own modules.
// The reader takes zips made here by Python's zipfile and Info-ZIP's zip (and
// a few made damaged on purpose); the writer's zips are read back by
// tests/zip_check.py (each local header against the directory, then
// Python's zipfile, which checks every size and CRC-32), `7zz t` and `unzip -t`.
// No browser and no npm package: Node's zlib inflates for the reader (the
// page gives it the tool's own zlib, compiled into its WebAssembly).
//
//   node --test tests/page_zips_test.mjs
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { problemText } from '../web/page/wording.js';
import { cp437, zipReader } from '../web/worker/zip_reader.js';
import { zipWriter } from '../web/worker/zip_writer.js';
import { checkZips, missingReaders, zipReaders } from './zip_check.mjs';

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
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

// Node's zlib behind the reader's inflater: all that came so far inflated
// again at each push (enough for a test's sizes), only the new bytes given;
// at the last push the stream must end, and there.
const nodeUnpacking = {
  inflater() {
    let input = Buffer.alloc(0);
    let given = 0;
    return {
      push(chunk, last) {
        input = Buffer.concat([input, chunk]);
        let out;
        if (last) {
          const { buffer, engine } = zlib.inflateRawSync(input, { info: true });
          if (engine.bytesWritten !== input.length) throw new Error('bytes follow the end of its deflate stream');
          out = buffer;
        } else {
          out = zlib.inflateRawSync(input, { finishFlush: zlib.constants.Z_SYNC_FLUSH });
        }
        const fresh = out.subarray(given);
        given = out.length;
        return fresh.length > 0 ? [fresh] : [];
      },
    };
  },
  crc32: (bytes, crc) => zlib.crc32(bytes, crc),
  // No Genesis/Megadrive cartridge is larger (the maker gives the tool's own).
  largestRom: 16 * MiB,
};

const unpackings = { 'Node\'s zlib': nodeUnpacking };

// The same, counting what its inflaters give: `counted.bytes`, and
// `counted.inflaters` begun (none for a stored entry).
function counting(unpacking) {
  const counted = { bytes: 0, inflaters: 0 };
  return { counted, unpacking: { ...unpacking, inflater() {
    counted.inflaters += 1;
    const inflater = unpacking.inflater();
    return { push(chunk, last) {
      const pieces = inflater.push(chunk, last);
      counted.bytes += pieces.reduce((sum, piece) => sum + piece.length, 0);
      return pieces;
    } };
  } } };
}

// A zip's bytes as the reader reads them, counting what it reads.
function readerOf(bytes) {
  const counted = { bytes: 0 };
  const read = async (start, end) => {
    const part = new Uint8Array(bytes.subarray(start, Math.min(end, bytes.length)));
    counted.bytes += part.length;
    return part;
  };
  return { read, counted };
}

let folder;
before(() => { folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-zips-')); });
process.on('exit', () => folder && fs.rmSync(folder, { recursive: true, force: true }));

// ---- zips made by Python's zipfile and Info-ZIP's zip, at run time ----

const pythonZips = String.raw`
import struct, sys, zipfile, zlib
folder, rom = sys.argv[1], open(sys.argv[2], "rb").read()

def write(name, entries, **options):
    with zipfile.ZipFile(f"{folder}/{name}", "w", **options) as zip_file:
        for entry, data, method, extra, zip64 in entries:
            info = zipfile.ZipInfo(entry, (2024, 5, 6, 7, 8, 10))
            info.compress_type = method
            info.extra = extra
            with zip_file.open(info, "w", force_zip64=zip64) as out:
                out.write(data)

def entry(name, data=rom, method=zipfile.ZIP_DEFLATED, extra=b"", zip64=False):
    return (name, data, method, extra, zip64)

def unicode_path(header_name, name, crc_change=0):
    crc = zlib.crc32(header_name.encode("ascii")) ^ crc_change
    field = struct.pack("<BI", 1, crc) + name.encode("utf-8")
    return struct.pack("<HH", 0x7075, len(field)) + field

def patched(name, change):
    path = f"{folder}/{name}"
    data = bytearray(open(path, "rb").read())
    change(data)
    open(path, "wb").write(data)

# Where the one entry's data begins, and its CRC-32 and compressed size in both headers.
def fields(data):
    local_name, local_extra = struct.unpack_from("<HH", data, 26)
    central = data.rfind(b"PK\x01\x02")
    return {"data": 30 + local_name + local_extra, "crc": (14, central + 16), "compressed": (18, central + 20)}

def put32(data, places, value):
    for place in places:
        struct.pack_into("<I", data, place, value)

write("utf8 flag.zip", [entry("Pokémon (Japan).md"), entry("readme.txt", b"notes")])
write("stored.zip", [entry("Sonic (World).md", method=zipfile.ZIP_STORED)])
write("unicode path.zip", [entry("Pok_mon.md", extra=unicode_path("Pok_mon.md", "Pokémon.md"))])
write("unicode path, wrong crc.zip", [entry("Pok_mon.md", extra=unicode_path("Pok_mon.md", "Pokémon.md", 1))])
write("zip64 local.zip", [entry("Big Local.md", zip64=True)])
write("back slash.zip", [entry("dir\\sub\\Back Slash.md")])
write("drive.zip", [entry("C:\\Games\\Drive: Letter.md")])
write("escape.zip", [entry("../../evil/Escape.md")])
write("nested.zip", [entry("inner.zip", open(f"{folder}/stored.zip", "rb").read()), entry("readme.txt", b"notes")])
write("empty.zip", [entry("Empty.md", b"")])

write("bad crc.zip", [entry("Bad CRC.md")])
patched("bad crc.zip", lambda data: put32(data, fields(data)["crc"], zlib.crc32(rom) ^ 0x10))
write("bad stream.zip", [entry("Bad Stream.md")])
patched("bad stream.zip", lambda data: data.__setitem__(fields(data)["data"], data[fields(data)["data"]] | 0x06))
write("short stream.zip", [entry("Short.md")])
def shorter(data):
    at = fields(data)
    put32(data, at["compressed"], struct.unpack_from("<I", data, at["compressed"][0])[0] - 10)
patched("short stream.zip", shorter)
write("long stream.zip", [entry("Long.md")])
def longer(data):
    at = fields(data)
    put32(data, at["compressed"], struct.unpack_from("<I", data, at["compressed"][0])[0] + 4)
patched("long stream.zip", longer)
`;

// Info-ZIP's zip, run in `folder` on files written there; gives the zip's bytes.
// A name may be given as its bytes, as a system whose names are not UTF-8 holds them.
function infoZip(zipName, files, options = [], environment = {}) {
  const work = fs.mkdtempSync(path.join(folder, 'info-zip-'));
  fs.mkdirSync(path.join(work, 'files'));
  for (const [name, bytes] of files) fs.writeFileSync(Buffer.concat([Buffer.from(`${work}/files/`), Buffer.from(name)]), bytes);
  execFileSync('zip', ['-q', '-X', '-r', ...options, path.join(work, zipName), '.'],
    { cwd: path.join(work, 'files'), env: { ...process.env, ...environment } });
  return fs.readFileSync(path.join(work, zipName));
}

// A zip bomb: `size` zero bytes deflated in pieces of 1 MiB, its directory
// saying `claimed` bytes, written by the page's own writer.
function bomb(size, claimed) {
  const zeros = zlib.deflateRawSync(Buffer.alloc(MiB), { level: 9, finishFlush: zlib.constants.Z_FULL_FLUSH });
  const end = zlib.deflateRawSync(Buffer.alloc(0));
  const chunks = [];
  const writer = zipWriter((chunk) => chunks.push(chunk));
  writer.add({ name: 'Bomb.md', crc: 0, size: claimed, data: [...Array(size / MiB).fill(zeros), end] });
  writer.end();
  return Buffer.concat(chunks);
}

// What each zip should give: the ROM's own name and bytes, or the row's sentence.
const made = (romName, bytes = rom) => ({ romName, romSize: bytes.length, sha256: sha256(bytes) });
const readerCases = [
  { zip: 'utf8 flag.zip', by: 'python3', expected: made('Pokémon (Japan).md') },
  { zip: 'stored.zip', by: 'python3', expected: made('Sonic (World).md') },
  { zip: 'unicode path.zip', by: 'python3', expected: made('Pokémon.md') },
  { zip: 'unicode path, wrong crc.zip', by: 'python3', expected: made('Pok_mon.md') },
  { zip: 'zip64 local.zip', by: 'python3', expected: made('Big Local.md') },
  { zip: 'back slash.zip', by: 'python3', expected: made('Back Slash.md') },
  { zip: 'drive.zip', by: 'python3', expected: made('Drive: Letter.md') },
  { zip: 'escape.zip', by: 'python3', expected: made('Escape.md') },
  { zip: 'empty.zip', by: 'python3', expected: made('Empty.md', Buffer.alloc(0)) },
  { zip: 'nested.zip', by: 'python3', expected: { problem: 'nested.zip holds a zip, not a ROM: unpack it first.' } },
  { zip: 'bad crc.zip', by: 'python3', expected: { problem: 'bad crc.zip is damaged: Bad CRC.md does not match its check.' } },
  { zip: 'bad stream.zip', by: 'python3', expected: { problem: /^bad stream\.zip is damaged: Bad Stream\.md could not be unpacked \(.+\)\.$/ } },
  { zip: 'short stream.zip', by: 'python3', expected: { problem: /^short stream\.zip is damaged: Short\.md could not be unpacked \(.+\)\.$/ } },
  { zip: 'long stream.zip', by: 'python3', expected: { problem: 'long stream.zip is damaged: Long.md could not be unpacked (bytes follow the end of its deflate stream).' } },
  // Names as Info-ZIP writes them on a system whose names are CP437's, or UTF-8's.
  { zip: 'cp437.zip', by: 'zip', make: () => infoZip('cp437.zip', [[Buffer.from('Pok\x82mon \x8e\x99.md', 'latin1'), rom]], [], { LC_ALL: 'C' }),
    expected: made('Pokémon ÄÖ.md') },
  // Info-ZIP 3.0 marks none of its names as UTF-8: they read as CP437, as the zip format says.
  { zip: 'raw utf-8.zip', by: 'zip', make: () => infoZip('raw utf-8.zip', [['Pokémon.md', rom]]), expected: made('Pok├⌐mon.md') },
  { zip: 'stored, info-zip.zip', by: 'zip', make: () => infoZip('stored, info-zip.zip', [['Stored.md', rom]], ['-0']), expected: made('Stored.md') },
  { zip: 'zip64, info-zip.zip', by: 'zip', make: () => infoZip('zip64, info-zip.zip', [['Wide.md', rom]], ['-fz']), expected: made('Wide.md') },
  { zip: 'encrypted.zip', by: 'zip', make: () => infoZip('encrypted.zip', [['Locked.md', rom]], ['-P', 'secret']),
    expected: { problem: 'encrypted.zip is encrypted: unpack it first.' } },
  // Zip bombs: refused by the size that the directory says, or once the bytes pass it.
  { zip: 'bomb.zip', make: () => bomb(3 * GiB, 3 * GiB), readAtMost: 128 * 1024,
    expected: { problem: 'bomb.zip holds Bomb.md, larger than any Genesis/Megadrive cartridge: it is not unpacked.' } },
  { zip: 'lying bomb.zip', make: () => bomb(3 * GiB, MiB), readAtMost: 2 * MiB,
    expected: { problem: 'lying bomb.zip is damaged: Bomb.md unpacks to more bytes than its zip says.' } },
];

describe('the zip reader', () => {
  before(() => {
    if (zipReaders.python3) execFileSync('python3', ['-c', pythonZips, folder, writeRom()]);
  });
  const writeRom = () => {
    const file = path.join(folder, 'rom.bin');
    fs.writeFileSync(file, rom);
    return file;
  };
  const hasZip = spawnSync('zip', ['-v']).status === 0;

  for (const c of readerCases) {
    test(c.zip, async (t) => {
      if (c.by === 'python3' && !zipReaders.python3) return t.skip('python3 is not installed');
      if (c.by === 'zip' && !hasZip) return t.skip('Info-ZIP\'s zip is not installed (Debian: zip)');
      const bytes = c.make ? c.make() : fs.readFileSync(path.join(folder, c.zip));
      for (const [library, plainUnpacking] of Object.entries(unpackings)) {
        const { inspect } = zipReader(plainUnpacking);
        const inspected = readerOf(bytes);
        const found = await inspect(inspected.read, c.zip, bytes.length);
        const unzipped = readerOf(bytes);
        // What was unpacked: what the inflater gave, or of a stored entry what was read of it.
        const { counted, unpacking } = counting(plainUnpacking);
        const whole = await zipReader(unpacking).unzipRom(unzipped.read, c.zip, bytes.length, 4 * MiB + 1);
        const handed = counted.inflaters > 0 ? counted.bytes : Math.min(unzipped.counted.bytes, c.expected.romSize ?? Infinity);
        const what = `${c.zip}, inflated by ${library}`;
        if (c.expected.problem) {
          for (const outcome of [found, whole]) {
            assert.deepEqual(Object.keys(outcome), ['problem'], what);
            const words = problemText('en', outcome.problem);
            if (c.expected.problem instanceof RegExp) assert.match(words, c.expected.problem, what);
            else assert.equal(words, c.expected.problem, what);
          }
        } else {
          assert.deepEqual(found, { romName: c.expected.romName, romSize: c.expected.romSize }, what);
          assert.deepEqual({ romName: whole.romName, romSize: whole.romSize, sha256: sha256(whole.bytes ?? []) }, c.expected, what);
          assert.equal(handed, c.expected.romSize, what);
        }
        if (c.readAtMost) {
          assert.ok(inspected.counted.bytes <= c.readAtMost, `${what}: ${inspected.counted.bytes} bytes read`);
          // At most what the directory claims, and one push of 16 KiB past it
          // (deflate inflates 1 KiB to at most some 1,032 KiB).
          assert.ok(handed <= MiB + 1032 * 16 * 1024, `${what}: ${handed} bytes unpacked`);
        }
      }
    });
  }

  test('CP437\'s upper half is read as Python reads it', (t) => {
    if (!zipReaders.python3) return t.skip('python3 is not installed');
    const python = execFileSync('python3', ['-c', 'import sys; sys.stdout.buffer.write(bytes(range(128, 256)).decode("cp437").encode())']);
    assert.equal(cp437(Buffer.from(Array.from({ length: 128 }, (_, i) => 128 + i))), python.toString('utf8'));
  });

  test('of a ROM larger than the cartridge area only the first bytes are kept, all of them checked', async () => {
    const large = pattern(5 * MiB, 2);
    const zip = bytesOfZip([{ name: 'Large.md', bytes: large }]);
    for (const [library, unpacking] of Object.entries(unpackings)) {
      const { read } = readerOf(zip);
      const found = await zipReader(unpacking).unzipRom(read, 'large.zip', zip.length, 4 * MiB + 1);
      assert.equal(found.romSize, large.length, library);
      assert.equal(sha256(found.bytes), sha256(large.subarray(0, 4 * MiB + 1)), library);
    }
  });
});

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

  test('its zips are whole to every reader, names in UTF-8 marked as such, and to the page\'s reader', async (t) => {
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
    // And by the page's own reader, as a ROM's zip.
    const rom = { name: 'Pokémon Édition 日本.md', bytes: pattern(200_000, 6) };
    const one = bytesOfZip([rom]);
    const { read } = readerOf(one);
    const found = await zipReader(nodeUnpacking).unzipRom(read, 'one.zip', one.length, 4 * MiB);
    assert.deepEqual({ ...found, bytes: sha256(found.bytes) }, { romName: rom.name, romSize: rom.bytes.length, bytes: sha256(rom.bytes) });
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
