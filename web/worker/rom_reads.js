// A ROM's bytes as a maker reads them, wherever the ROM is: a chosen file,
// the one ROM of a zip, an entry of an archive; and a patch's bytes. Only
// what its DOL needs is read: the cartridge area and one byte more (to tell
// a ROM larger than the area), or all of it where it is patched, up to the
// most that the tool keeps; a larger copier's dump, which the tool wants
// whole to make it plain, is read again whole.

import { fail, isChange, problemOf } from '../shared/problems.js';
import { kindOf } from '../shared/rom_files.js';
import { crc32 } from './crc32.js';
import { zipReader } from './zip_reader.js';

// A chosen file's read that failed: a file changed since it was chosen is told in the page's words.
const readProblem = (error, file) => (isChange(error.problem)
  ? fail(error.problem.code, error.problem.params, 'rom')
  : fail('file-unreadable', { file, reason: problemOf(error) }, 'rom'));

// `readRange(file, start, end)` reads a chosen file; `passes` are the
// maker's archive passes (archive_passes.js); `tool` the started tool.
export function romReads({ readRange, passes, tool }) {
  const { limits } = tool;

  // Zips are unpacked one after another, through the tool's own inflater, made for the first.
  let inflater = null;
  const zips = zipReader({
    inflater: () => {
      inflater ??= tool.inflater();
      inflater.begin();
      return inflater;
    },
    crc32,
    largestRom: limits.largestRom,
  });
  let zipTurn = Promise.resolve();
  const inZipTurn = (step) => {
    const done = zipTurn.then(step);
    zipTurn = done.catch(() => {});
    return done;
  };

  // The most of `rom` that its DOL needs, unless it is a larger dump.
  const needed = (rom) => (rom.patch ? limits.largestKept : limits.cartridgeArea + 1);

  // The first `limit` bytes of the ROM: { romName, romSize, bytes }, or its problem thrown.
  async function romBytes({ file, name, size, entry }, limit) {
    if (entry) {
      const got = await passes.entry({ file, name, size, entry });
      return { ...got, bytes: got.bytes.subarray(0, limit) };
    }
    if (kindOf(name) === 'zip') {
      const read = await inZipTurn(() => zips.unzipRom((start, end) => readRange(file, start, end), name, size, limit));
      if (read.problem) throw fail(read.problem.code, read.problem.params, 'rom');
      return read;
    }
    try {
      return { romName: name, romSize: size, bytes: await readRange(file, 0, Math.min(size, limit)) };
    } catch (error) {
      throw readProblem(error, name);
    }
  }

  return {
    needed,
    // What `rom`'s DOL is made of.
    rom: (rom) => romBytes(rom, needed(rom)),
    // The first `limit` bytes of `rom` (all that the tool keeps, or its header alone).
    start: (rom, limit) => romBytes(rom, limit),

    // A patch's bytes: from the listing of its archive, or read from its chosen file; none: null.
    async patch(patch) {
      if (!patch) return null;
      if (patch.bytes) return new Uint8Array(patch.bytes);
      if (patch.size > limits.largestKept) throw fail('patch-too-large', { patch: patch.name }, 'rom');
      try {
        return await readRange(patch.file, 0, patch.size);
      } catch (error) {
        throw readProblem(error, patch.name);
      }
    },

    // The ROM inside a zip, by name and size, unpacked once to check it and kept nowhere.
    async inspect(rom) {
      const found = await inZipTurn(() => zips.inspect((start, end) => readRange(rom.file, start, end), rom.name, rom.size));
      if (found.problem) throw fail(found.problem.code, found.problem.params, 'rom');
      return found;
    },
  };
}
