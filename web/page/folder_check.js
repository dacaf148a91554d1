// What a folder already holds before a batch writes into it: files left
// under the page's own unfinished names, removed, and which files of the
// DOLs' names are whole DOLs of their ROMs and the data file. Only those are
// the person's to keep; any other (an empty file, a DOL cut short, another
// ROM's) is replaced without asking.

import { kindOf } from '../shared/rom_files.js';
import { isUnfinishedName } from '../shared/unfinished_names.js';
import { readAsChosen } from './as_chosen.js';

// The bytes at each end of the DOL compared with the data file's.
const endSize = 16;
const recordSize = 16;
const checkLanes = 12;

// Removes what a batch stopped by a closed tab or a crash left under the page's own names.
export async function removeLeftovers(folder) {
  const leftovers = [];
  for await (const name of folder.keys()) if (isUnfinishedName(name)) leftovers.push(name);
  await Promise.all(leftovers.map((name) => folder.removeEntry(name).catch(() => {})));
}

const bytesOf = async (blob, start, end) => new Uint8Array(await blob.slice(start, end).arrayBuffer());
const same = (a, b) => a.length === b.length && a.every((byte, index) => byte === b[index]);

// The cartridge record that the tool writes for these first bytes of a ROM.
function recordOf(romInArea) {
  const record = new Uint8Array(recordSize);
  new DataView(record.buffer).setUint32(0, romInArea.length);
  const lanes = new Uint8Array(checkLanes);
  for (let at = 0; at < romInArea.length; at += 1) lanes[at % checkLanes] ^= romInArea[at];
  lanes.forEach((lane, index) => { record[4 + index] = ~lane & 0xff; });
  return record;
}

// Whether `file` (a File) is a whole DOL of `rom` ({ file, size, asIs }: a
// chosen ROM, or an archive, a dump made plain or a patched ROM (`asIs`
// false) and the size of the ROM the run gets, null where unknown) made with
// `dataFile` (its File and the DOLs' layout): its size, then the ends that
// the data file gives, then the cartridge record (for a ROM not as it was
// chosen, only the ROM's length in it).
export async function isWholeDol(file, rom, dataFile, layout) {
  if (file.size !== layout.total) return false;
  const tailEnd = 16 + layout.head + layout.middle + layout.tail;
  const headSize = Math.min(endSize, layout.head);
  const tailSize = Math.min(endSize, layout.tail);
  const ends = [
    [0, 16, headSize],
    [layout.total - tailSize, tailEnd - tailSize, tailSize],
  ];
  for (const [at, inDataFile, size] of ends) {
    if (!same(await bytesOf(file, at, at + size), await bytesOf(dataFile, inDataFile, inDataFile + size))) return false;
  }
  const recordAt = layout.head + layout.area + layout.middle;
  const record = await bytesOf(file, recordAt, recordAt + recordSize);
  if (rom.asIs === false || kindOf(rom.file.name) !== 'rom') {
    return rom.size === null || new DataView(record.buffer).getUint32(0) === Math.min(rom.size, layout.area);
  }
  const romInArea = new Uint8Array(await readAsChosen(rom.file, 0, Math.min(rom.size, layout.area)));
  return same(record, recordOf(romInArea));
}
