// A chosen .7z or .gz as the page's rows: each ROM inside it a row of its
// own, an entry that can not be read (or is an archive itself) a row that
// says why, an archive that can not be opened (or holds no ROM) one row;
// and the patches inside it.
// The listing is the maker's (dol_maker_contract.js), by the one maker that
// reads the archive for every later call.

import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import { problem, problemOf } from '../shared/problems.js';
import {
  baseName, emptyRomProblem, isPackedEntry, isPatchEntry, isRomEntry, romExtensions,
} from '../shared/rom_files.js';

// Items for rows ({ file, label, romName, romSize, group, rom, problem }),
// in the archive's entry order, and its patches ({ name, group, label, patch }).
// `key` is the archive's shared file.
export async function archiveItems(makers, file, key) {
  const rom = { file: key, name: file.name, size: file.size };
  const refused = (told) => ({ items: [{ file, label: file.name, romName: null, romSize: file.size, group: key, rom,
    problem: told }], patches: [] });
  let listing;
  try {
    listing = await makers.callFor(key, dolMakerCalls.list, { rom });
  } catch (error) {
    return refused(error.problem ?? problem('file-unreadable', { file: file.name, reason: problemOf(error) }));
  }
  // A gzip's one file is the ROM that the archive's own name says, whatever name gzip kept for it.
  const gzipped = listing.kind === 'gz' ? baseName(file.name).replace(/\.gz$/iu, '') : null;
  const romNameOf = (entry) => {
    if (entry.folder) return null;
    if (isRomEntry(entry.name)) return baseName(entry.name);
    return gzipped && isRomEntry(gzipped) ? gzipped : null;
  };
  // An archive inside (a set kept as a 7z of zips) is told on a row, not passed over.
  const packed = (entry) => !entry.folder && isPackedEntry(entry.name);
  const items = listing.entries.filter((entry) => romNameOf(entry) || packed(entry)).map((entry) => {
    // With its folders: a set may hold "USA/Game.md" and "Europe/Game.md".
    const label = `${file.name}: ${isRomEntry(entry.name) || packed(entry) ? entry.name : romNameOf(entry)}`;
    const romProblem = entry.problem ?? (entry.size === 0 ? emptyRomProblem(label) : null);
    return { file, label, romName: romNameOf(entry) ?? baseName(entry.name), romSize: entry.size, group: key,
      rom: { ...rom, entry: { index: entry.index, name: entry.name, size: entry.size } },
      problem: romNameOf(entry) ? romProblem : problem('archive-holds-archive', { archive: file.name, entry: entry.name }) };
  });
  if (items.length === 0) return refused(problem('archive-no-rom', { archive: file.name, extensions: romExtensions }));
  const patches = listing.patches.filter((found) => isPatchEntry(found.name)).map((found) => {
    const name = baseName(found.name);
    return { name, group: key, label: `${file.name}: ${name}`, patch: { name, bytes: found.bytes } };
  });
  return { items, patches };
}
