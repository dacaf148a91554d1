// What the page takes as a ROM and as the data file, for chosen files and
// zip entries alike: the page and the DOL maker share this rule.

// The Genesis/Megadrive dumps that sets carry.
export const romExtensions = ['.md', '.bin', '.gen', '.smd', '.68k', '.sgd'];
const packedExtensions = ['.gz', '.7z', '.rar', '.xz', '.bz2', '.tar', '.tgz'];
export const dataFileName = 'brevanta.bin';

const extensionOf = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
};
export const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);

// 'rom', 'zip', 'packed' (an archive the page cannot open) or 'other'.
export function kindOf(name) {
  const extension = extensionOf(name);
  if (romExtensions.includes(extension)) return 'rom';
  if (extension === '.zip') return 'zip';
  if (packedExtensions.includes(extension)) return 'packed';
  return 'other';
}

// Zip entries that count as ROMs: macOS's resource forks do not.
export const isRomEntry = (path) =>
  kindOf(baseName(path)) === 'rom' && !path.startsWith('__MACOSX/') && !baseName(path).startsWith('._');

export const romKindsText = `${romExtensions.join(', ')}, or a .zip holding one`;

// An empty file holds no ROM: the console program refuses it too.
export const emptyRomProblem = (name) => `${name} is empty (0 bytes): it holds no ROM to make a DOL of.`;

// Why a chosen file of `size` bytes is no ROM the page can use, or null.
export function romProblem(name, size) {
  switch (kindOf(name)) {
    case 'rom':
    case 'zip':
      return size === 0 ? emptyRomProblem(name) : null;
    case 'packed':
      return `${name} is packed: unpack it first (the page opens .zip files only).`;
    default:
      return `${name} is not a Genesis/Megadrive ROM (${romKindsText}).`;
  }
}

// brevanta.bin as saved by the emulator's download, under any case, or
// renamed by a browser that already had one ("brevanta (1).bin").
export const isDataFileName = (name) => /^brevanta(?: ?\(\d+\))?\.bin$/i.test(name);

// Why a file chosen as the data file is plainly something else, or null.
// `start` holds the file's first bytes: a zip begins with "PK", and a
// Genesis cartridge says "SEGA" at 0x100.
export const dataFileProbeSize = 0x104;
export function dataFileProblem(name, start) {
  const text = (at, length) => String.fromCharCode(...start.subarray(at, at + length));
  const choose = `choose ${dataFileName}, which comes with the emulator`;
  if (kindOf(name) === 'zip' || text(0, 4) === 'PK\x03\x04') {
    return `${name} is a zip, not the data file: unpack it, or ${choose}.`;
  }
  const romByName = kindOf(name) === 'rom' && extensionOf(name) !== '.bin';
  if (!isDataFileName(name) && (romByName || text(0x100, 4) === 'SEGA')) {
    return `${name} is a ROM, not the data file: ${choose}, and choose the ROM below.`;
  }
  return null;
}
