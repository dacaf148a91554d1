// What the page takes as the data file. What a chosen file is otherwise (a
// ROM, an archive, a patch) the tool's intake tells, by its first bytes
// (src/intake/chosen_file.hpp, through the makers' classify).

import { problem } from './problems.js';

export const dataFileName = 'brevanta.bin';

// A file's own name: the folders of its path left out, whichever separator
// it uses ("/" or "\\"), and a drive ("C:") too, as "../" already is.
export const baseName = (path) => {
  const local = path.replace(/^[A-Za-z]:/u, '');
  return local.slice(Math.max(local.lastIndexOf('/'), local.lastIndexOf('\\')) + 1);
};

// brevanta.bin as saved by the emulator's download, under any case, or
// renamed by a browser that already had one ("brevanta (1).bin").
export const isDataFileName = (name) => /^brevanta(?: ?\(\d+\))?\.bin$/i.test(name);

// Why a file chosen as the data file is plainly something else (a problem,
// as problems.js makes it), or null: a zip (`classified.kind`, the tool's
// file kind by its first bytes or its name), or a ROM (`looksLikeRom`: the
// tool found a Genesis/Megadrive header in it; or a ROM's name other than
// the data file's own .bin).
export function dataFileProblem(name, classified, looksLikeRom) {
  const params = { file: name, dataFile: dataFileName };
  if (classified.kind === 'zip') return problem('data-file-zip', params);
  const romByName = classified.role === 'rom' && !/\.bin$/iu.test(name);
  if (!isDataFileName(name) && (romByName || looksLikeRom)) return problem('data-file-rom', params);
  return null;
}
