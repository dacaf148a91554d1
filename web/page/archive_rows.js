// A chosen archive (a zip, a 7z, a gzip file) as the page's rows: each ROM
// inside it a row of its own, in the archive's order (which ones are ROMs,
// the tool's intake says), an entry that can not be read (or is an archive
// itself) a row that says why; and the patches inside it. An archive of
// patches alone makes no row: its patches go with the ROMs of their names.
// One that can not be opened, or holds neither ROM nor patch, is one row.
// The listing is the maker's (dol_maker_contract.js).

import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import { problem, problemOf } from '../shared/problems.js';
import { baseName } from '../shared/rom_files.js';

// An entry of no byte holds no ROM, as an empty file holds none.
const emptyProblem = (label) => problem('rom-empty', { file: label });

// Items for rows ({ file, label, romName, romSize, group, rom, problem, facts }),
// in the archive's entry order, and its patches ({ name, kind, group, label,
// patch }). `key` is the archive's shared file, `kind` its file kind.
export async function archiveItems(makers, file, key, kind) {
  const rom = { file: key, name: file.name, size: file.size, kind };
  const refused = (told) => ({ items: [{ file, label: file.name, romName: null, romSize: file.size, group: key, rom,
    problem: told }], patches: [] });
  let listing;
  try {
    listing = await makers.call(dolMakerCalls.list, { rom });
  } catch (error) {
    return refused(error.problem ?? problem('file-unreadable', { file: file.name, reason: problemOf(error) }));
  }
  const shown = listing.entries.filter((entry) => !entry.folder && (entry.rom || entry.archive));
  // A zip of one ROM (or of one archive) stands for it, under the zip's own name.
  const alone = kind === 'zip' && shown.length === 1;
  // A gzip keeps at most one name, which may be no ROM's: its own name without .gz says what it holds.
  const romNameOf = (entry) => (kind === 'gzip' && !entry.romNamed ? baseName(file.name).replace(/\.gz$/iu, '')
    : baseName(entry.name));
  const items = shown.map((entry) => {
    // With its folders: a set may hold "USA/Game.md" and "Europe/Game.md".
    const label = alone ? file.name : `${file.name}: ${entry.rom ? romLabel(kind, entry, romNameOf) : entry.name}`;
    const romProblem = entry.problem ?? (entry.size === 0 ? emptyProblem(`${file.name}: ${entry.name}`) : null);
    return { file, label, romName: romNameOf(entry), romSize: entry.size ?? file.size, group: key,
      rom: { ...rom, entry: { index: entry.index, name: entry.name, size: entry.size, solid: entry.solid } },
      problem: entry.rom ? romProblem : problem('archive-holds-archive', { archive: file.name, entry: entry.name }),
      // An entry of a solid block is read once, as its DOL is made: what it is, is told then.
      facts: entry.rom && entry.solid ? { solid: true } : null };
  });
  const patches = listing.patches.map((found) => {
    const name = baseName(found.name);
    return { name, kind: found.kind, group: key, label: `${file.name}: ${name}`, patch: { name, bytes: found.bytes } };
  });
  if (items.length === 0 && patches.length === 0) {
    return refused(problem('archive-no-rom', { archive: file.name, extensions: listing.romEndings }));
  }
  return { items, patches };
}

// A ROM's row in a gzip is named after the ROM it holds; in any other archive, by its entry's path.
const romLabel = (kind, entry, romNameOf) => (kind === 'gzip' ? romNameOf(entry) : entry.name);
