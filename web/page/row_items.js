// What the chosen files make rows of, as the tool's intake tells what each
// one is by its first bytes (dol_maker_contract.js's classify): a ROM is a
// row; an archive (a zip, a 7z, a gzip file) a row for each ROM inside it
// (archive_rows.js); a patch goes with the ROM of its name; a file that can
// not be a ROM (packed in a way that the page does not read, one volume of
// several, far larger than any cartridge, empty) is a row that says why; and
// any other file of a ROM folder (a save, a cover, a readme) is left out, and
// told in one line. A few archives are listed at once, so that their reads
// overlap; a file that can not be read fails its own row alone.
import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import { problem, problemOf } from '../shared/problems.js';
import { archiveItems } from './archive_rows.js';
import { shareFile } from './worker_pool.js';

const atOnce = 4;
// Files classified in one call: a maker reads their first bytes a few at a time.
const classifiedInOneCall = 200;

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

// The refusal of a file that can not be a ROM, by the role that the tool gives it; none: null.
const refusals = {
  empty: (file) => problem('rom-empty', { file: file.name }),
  packed: (file) => problem('rom-packed', { file: file.name }),
  volume: (file) => problem('archive-in-volumes', { archive: file.name }),
  'too-large': (file, largest) => problem('rom-too-large', { file: file.name, size: { size: largest } }),
};

// What each of `files` is: { kind, role } or { problem }, and the size past which no cartridge is.
async function classified(files, keys, makers) {
  const kinds = [];
  let largestCartridge = 0;
  for (let at = 0; at < files.length; at += classifiedInOneCall) {
    const slice = files.slice(at, at + classifiedInOneCall).map((file, index) =>
      ({ file: keys[at + index], name: file.name, size: file.size }));
    const told = await makers.call(dolMakerCalls.classify, { files: slice });
    kinds.push(...told.kinds);
    largestCartridge = told.largestCartridge;
  }
  return { kinds, largestCartridge };
}

// Items for rows ({ file, label, romName, romSize, group, rom, problem,
// twice, facts }), the patches ({ name, kind, group, label, patch }: those
// chosen as files, then those found in archives), and the files left out,
// or null once `stale()`.
export async function itemsOf(files, makers, stale) {
  const seen = new Set();
  const keys = files.map((file) => shareFile(file));
  const { kinds, largestCartridge } = await classified(files, keys, makers);
  if (stale()) return null;
  const items = [];
  const patches = [];
  const leftOut = [];
  files.forEach((file, index) => {
    const { kind, role, problem: unread } = kinds[index];
    const rom = { file: keys[index], name: file.name, size: file.size };
    if (role === 'patch') {
      patches.push({ name: file.name, kind, group: null, label: file.name, patch: rom });
      return;
    }
    if (role === 'not-rom') {
      leftOut.push(file.name);
      return;
    }
    const twice = seen.has(fileKey(file));
    seen.add(fileKey(file));
    const refused = unread ?? refusals[role]?.(file, largestCartridge) ?? null;
    items.push({ file, label: file.name, romName: file.name, romSize: file.size, group: null, problem: refused, twice,
      archive: role === 'archive' && !refused ? kind : null, rom });
  });
  const archives = items.filter((item) => item.archive && !item.twice);
  await fewAtOnce(archives, async (item) => {
    item.listed = await archiveItems(makers, item.file, item.rom.file, item.archive);
  }, stale);
  if (stale()) return null;
  const rows = items.flatMap((item) => {
    if (!item.archive) return [item];
    // A file chosen twice makes its rows once: the second one says so on one row.
    return item.listed?.items ?? [{ ...item, romName: null }];
  });
  return { items: rows, patches: [...patches, ...items.flatMap((item) => item.listed?.patches ?? [])], leftOut };
}
