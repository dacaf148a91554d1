// What the page takes for a whole DOL of its ROM when a file of the DOL's
// name is already in the folder (web/worker/whole_dol.js): the DOL that the
// tool makes is one; a file cut short, empty, another ROM's or another data
// file's is not, and is replaced without asking.
//
//   BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/whole_dol_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isWholeDol, toldBy } from '../web/worker/whole_dol.js';
import { dataFileOf, pattern } from './browser.mjs';

const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const areaSize = 4 * 1024 * 1024;
const [head, middle, tail] = [3000, 2000, 500];
const dataFile = dataFileOf(pattern(head, 1), pattern(middle, 2), pattern(tail, 3));
// Another data file of the same lengths: its DOLs have the same size.
const otherDataFile = dataFileOf(pattern(head, 4), pattern(middle, 5), pattern(tail, 6));

// The console program's DOL of `rom` made with `data`.
function programDol(data, rom) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-check-'));
  try {
    fs.writeFileSync(path.join(folder, 'brevanta.bin'), data);
    fs.writeFileSync(path.join(folder, 'rom.md'), rom);
    const run = spawnSync(program, ['rom.md'], { cwd: folder, input: 'out.dol\n' });
    assert.equal(run.status, 0, `${program}: ${run.stdout}`);
    return fs.readFileSync(path.join(folder, 'out.dol'));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const rom = pattern(300_000, 7);
const large = pattern(areaSize + 1000, 8);
const dol = programDol(dataFile, rom);
const changedInArea = Buffer.from(dol);
changedInArea[head + 1000] ^= 1;

// The DOL that the page's maker compares a file with is the tool's own, of
// the ROM as its DOL gets it (unzipped, made plain, patched): here the
// console program's, which is the same core's.
const told = (bytes) => toldBy({ size: bytes.length, record: { at: head + areaSize + middle, size: 16 },
  bytes: (start, end) => bytes.subarray(start, end) });

// [what, the file in the folder, whole?]
const cases = [
  ['the program\'s DOL', dol, true],
  // Only what is cheap is checked: the record over the area, not each byte of it.
  ['a DOL whose area a person changed a byte of', changedInArea, true],
  ['an empty file', Buffer.alloc(0), false],
  ['a DOL cut short by one byte', dol.subarray(0, dol.length - 1), false],
  ['a file of a DOL\'s size that is not one', Buffer.alloc(dol.length), false],
  ['another ROM\'s DOL', programDol(dataFile, pattern(300_000, 9)), false],
  ['another length of ROM\'s DOL', programDol(dataFile, pattern(1000, 9)), false],
  ['a DOL of the ROM made with another data file', programDol(otherDataFile, rom), false],
];

for (const [what, bytes, whole] of cases) {
  test(`${what}: ${whole ? 'a whole DOL' : 'not a whole DOL'}`, async () => {
    assert.equal(await isWholeDol(new Blob([bytes]), told(dol)), whole);
  });
}

test('the program\'s DOL of a ROM larger than the cartridge area is a whole DOL of that ROM', async () => {
  const largeDol = programDol(dataFile, large);
  assert.equal(await isWholeDol(new Blob([largeDol]), told(largeDol)), true);
  assert.equal(await isWholeDol(new Blob([dol]), told(largeDol)), false);
});
