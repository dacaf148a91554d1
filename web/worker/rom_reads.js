// A ROM's bytes as a maker reads them, wherever the ROM is: a chosen file,
// or an entry of an archive (a zip, a 7z, a gzip file), unpacked by this
// maker or, for an entry of a solid block, by the maker that reads that
// block and hands it over; and a patch's bytes. Of a file only what its DOL
// needs is read: the cartridge area and one byte more (to tell a ROM larger
// than the area), or all of it where it is patched, up to the most that the
// tool keeps; a larger copier's dump, which the tool wants whole to make it
// plain, is read again whole. An archive's entry is unpacked whole, as its
// check takes it, and used whole.

import { fail, isChange, problemOf } from '../shared/problems.js';

// A chosen file's read that failed: a file changed since it was chosen is told in the page's words.
const readProblem = (error, file) => (isChange(error.problem)
  ? fail(error.problem.code, error.problem.params, 'rom')
  : fail('file-unreadable', { file, reason: problemOf(error) }, 'rom'));

// `readRange(file, start, end)` reads a chosen file; `passes` are the
// maker's archive passes (archive_passes.js); `tool` the started tool;
// `fromReader(rom)` gives an entry that another maker unpacks (rom.reader).
export function romReads({ readRange, passes, tool, fromReader }) {
  const { limits } = tool;

  // The most of `rom` that its DOL needs, unless it is a larger dump.
  const needed = (rom) => (rom.patch ? limits.largestKept : limits.cartridgeArea + 1);

  // The first `limit` bytes of the ROM: { romName, romSize, bytes, whole }, or its problem thrown.
  async function romBytes(rom, limit) {
    const { file, name, size, entry } = rom;
    if (entry) {
      const got = await fromReader(rom) ?? await passes.entry(rom);
      return { ...got, whole: true };
    }
    try {
      return { romName: name, romSize: size, bytes: await readRange(file, 0, Math.min(size, limit)), whole: false };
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
    // The first `count` bytes of an archive's entry that this maker unpacks on its own, and the pass ends there.
    entryStart: (rom, count) => passes.entry(rom, { first: count }),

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
  };
}
