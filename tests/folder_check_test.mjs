// What the page takes for a whole DOL of its ROM when a file of the DOL's
// name is already in the folder (web/page/folder_check.js): the console
// program's DOL is one; a file cut short, empty, another ROM's or another
// data file's is not, and is replaced without asking.
//
//   BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/folder_check_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isWholeDol } from '../web/page/folder_check.js';
import { dataFileOf, pattern } from './browser.mjs';

const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const areaSize = 4 * 1024 * 1024;
const [head, middle, tail] = [3000, 2000, 500];
const layout = { head, area: areaSize, middle, record: 16, tail, total: head + areaSize + middle + 16 + tail };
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

// [what, the file in the folder, its ROM's name and bytes, whole?, what the
// page knows of the ROM that the run gets when it is not the file as chosen]
const cases = [
  ['the program\'s DOL', dol, 'Game.md', rom, true],
  ['the program\'s DOL of a ROM larger than the cartridge area', programDol(dataFile, large), 'Big.md', large, true],
  ['a DOL of a zipped ROM, told by its ROM\'s length', dol, 'Game.zip', rom, true],
  // Only what is cheap is checked: the record over the area, not each byte of it.
  ['a DOL whose area a person changed a byte of', changedInArea, 'Game.md', rom, true],
  ['an empty file', Buffer.alloc(0), 'Game.md', rom, false],
  ['a DOL cut short by one byte', dol.subarray(0, dol.length - 1), 'Game.md', rom, false],
  ['a file of a DOL\'s size that is not one', Buffer.alloc(dol.length), 'Game.md', rom, false],
  ['another ROM\'s DOL', programDol(dataFile, pattern(300_000, 9)), 'Game.md', rom, false],
  ['another length of ROM\'s DOL, for a zipped ROM', programDol(dataFile, pattern(1000, 9)), 'Game.zip', rom, false],
  ['a DOL of the ROM made with another data file', programDol(otherDataFile, rom), 'Game.md', rom, false],
  ['a DOL of a ROM in a 7z, told by its ROM\'s length', dol, 'Set.7z', rom, true],
  ['a DOL of a copier\'s dump made plain, told by the plain ROM\'s length', dol, 'Game.smd', rom, true,
    { asIs: false, size: rom.length }],
  ['another length of ROM\'s DOL, for a dump made plain', dol, 'Game.smd', rom, false, { asIs: false, size: rom.length + 512 }],
  ['a DOL of a patched ROM, whose length is not known: its size and ends', dol, 'Game.md', rom, true,
    { asIs: false, size: null }],
  ['a DOL of a patched ROM made with another data file', programDol(otherDataFile, rom), 'Game.md', rom, false,
    { asIs: false, size: null }],
];

for (const [what, bytes, romName, romBytes, whole, runGets = {}] of cases) {
  test(`${what}: ${whole ? 'a whole DOL' : 'not a whole DOL'}`, async () => {
    const romFile = new File([romBytes], romName);
    const found = await isWholeDol(new Blob([bytes]), { file: romFile, size: romBytes.length, ...runGets },
      new Blob([dataFile]), layout);
    assert.equal(found, whole);
  });
}
