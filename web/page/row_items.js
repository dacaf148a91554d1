// What the chosen files make rows of: each file itself (a ROM, or a zip
// that stands for the ROM inside it), or each ROM of a .7z or .gz
// (archive_rows.js); and the patches inside the archives. A few archives
// are listed, and a few zips looked into, at once, so that their reads
// overlap; a file that can not be read fails its own row alone.
import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import { problem, problemOf } from '../shared/problems.js';
import * as romFiles from '../shared/rom_files.js';
import { archiveItems } from './archive_rows.js';
import { shareFile } from './worker_pool.js';

const atOnce = 4;

// The same file chosen twice (as two drops of one folder may give it) is made once.
export const fileKey = (file) => `${file.name}\0${file.size}\0${file.lastModified}`;

// `work(item)` for each of `items`, a few at once, until `stale()`.
async function fewAtOnce(items, work, stale) {
  let next = 0;
  const worker = async () => {
    for (let item = items[next]; item && !stale(); item = items[next]) {
      next += 1;
      await work(item);
    }
  };
  await Promise.all(Array.from({ length: atOnce }, worker));
}

// Items for rows ({ file, label, romName, romSize, group, rom, problem,
// twice }) and the patches found in archives ({ name, group, label, patch }),
// or null once `stale()`.
export async function itemsOf(files, makers, stale) {
  const seen = new Set();
  const items = files.map((file) => {
    const twice = seen.has(fileKey(file));
    seen.add(fileKey(file));
    return { file, label: file.name, romName: romFiles.kindOf(file.name) === 'zip' ? null : file.name,
      romSize: file.size, group: null, problem: romFiles.romProblem(file.name, file.size), twice,
      rom: { file: shareFile(file), name: file.name, size: file.size } };
  });
  const archives = items.filter((item) => !item.twice && !item.problem && romFiles.isArchive(item.file.name));
  await fewAtOnce(archives, async (item) => { item.listed = await archiveItems(makers, item.file, item.rom.file); }, stale);
  if (stale()) return null;
  return { items: items.flatMap((item) => item.listed?.items ?? [item]),
    patches: items.flatMap((item) => item.listed?.patches ?? []) };
}

// A zip's ROM names the DOL: each row of a zip is given its ROM's name and size, or its problem.
export async function inspectZips(rows, makers, stale) {
  const zips = rows.filter((row) => !row.problem && romFiles.kindOf(row.file.name) === 'zip');
  await fewAtOnce(zips, async (row) => {
    const found = await makers.call(dolMakerCalls.inspect, { rom: row.rom })
      .catch((error) => ({ problem: error.problem ?? problem('file-unreadable', { file: row.file.name, reason: problemOf(error) }) }));
    if (stale()) return;
    row.romName = found.romName ?? null;
    row.romSize = found.romSize ?? row.file.size;
    row.problem = found.problem ?? (row.romSize === 0 ? romFiles.emptyRomProblem(`${row.file.name}: ${row.romName}`) : null);
  }, stale);
}
