// What the page takes as a ROM, a patch and the data file, for chosen files
// and archive entries alike: the page and the DOL maker share this rule.

import { patchExtensions } from './patch_files.js';
import { problem } from './problems.js';

// The Genesis/Megadrive dumps that sets carry.
export const romExtensions = ['.md', '.bin', '.gen', '.smd', '.68k', '.sgd'];
// Archives of many ROMs, each entry a row: the page lists what they hold.
// Patches (patch_files.js) are applied to the ROM of their name (patch_pairs.js).
export const archiveExtensions = ['.7z', '.gz'];
const packedExtensions = ['.rar', '.xz', '.bz2', '.tar', '.tgz'];
export const dataFileName = 'brevanta.bin';

const extensionOf = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
};
// A file's own name: the folders of its path left out, whichever separator
// it uses ("/" or "\\"), and a drive ("C:") too, as "../" already is.
export const baseName = (path) => {
  const local = path.replace(/^[A-Za-z]:/u, '');
  return local.slice(Math.max(local.lastIndexOf('/'), local.lastIndexOf('\\')) + 1);
};

// 'rom', 'zip', '7z', 'gz', 'patch', 'packed' (an archive the page cannot
// open: a gzipped tar is a tar) or 'other'.
export function kindOf(name) {
  const extension = extensionOf(name);
  if (romExtensions.includes(extension)) return 'rom';
  if (extension === '.zip') return 'zip';
  if (extension === '.gz' && /\.tar\.gz$/iu.test(name)) return 'packed';
  if (archiveExtensions.includes(extension)) return extension.slice(1);
  if (patchExtensions.includes(extension)) return 'patch';
  if (packedExtensions.includes(extension)) return 'packed';
  return 'other';
}
export const isArchive = (name) => ['7z', 'gz'].includes(kindOf(name));

// Archive entries that count as ROMs, or as patches: macOS's resource forks do not.
const isForkEntry = (path) => /^__MACOSX[/\\]/u.test(path) || baseName(path).startsWith('._');
export const isRomEntry = (path) => kindOf(baseName(path)) === 'rom' && !isForkEntry(path);
export const isPatchEntry = (path) => kindOf(baseName(path)) === 'patch' && !isForkEntry(path);
// Zip entries that are zips themselves, to be unpacked first.
export const isZipEntry = (path) => kindOf(baseName(path)) === 'zip';
// Archive entries that are archives themselves (a set kept as a 7z of zips), to be unpacked first.
export const isPackedEntry = (path) => ['zip', '7z', 'gz', 'packed'].includes(kindOf(baseName(path))) && !isForkEntry(path);

// An empty file holds no ROM.
export const emptyRomProblem = (name) => problem('rom-empty', { file: name });

// Why a chosen file of `size` bytes is no ROM the page can use, as a
// problem (problems.js) that the page puts in words; or null. An empty
// file is refused, as the console program refuses it. A patch is asked
// about by kindOf first: it is no ROM, and no file refused.
export function romProblem(name, size) {
  switch (kindOf(name)) {
    case 'rom':
    case 'zip':
    case '7z':
    case 'gz':
      return size === 0 ? emptyRomProblem(name) : null;
    case 'packed':
      return problem('rom-packed', { file: name });
    default:
      return problem('rom-not-rom', { file: name, extensions: romExtensions });
  }
}

// brevanta.bin as saved by the emulator's download, under any case, or
// renamed by a browser that already had one ("brevanta (1).bin").
export const isDataFileName = (name) => /^brevanta(?: ?\(\d+\))?\.bin$/i.test(name);
