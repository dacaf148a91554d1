// The archives (zip, 7z, gzip) that a maker passes through, by the page's
// key of the chosen file: their listings, and their entries' bytes as the
// maker's calls (or another maker's, for an entry of a solid block that this
// one reads) need them. An archive's entries are asked for in its order, so
// that a solid block is unpacked once a round (intake_pass.js); a pass is
// kept for the next call of its archive.

import { fail, isChange, problemOf } from '../shared/problems.js';
import { beginPass } from './intake_pass.js';

const passesKept = 2; // each holds its window, up to the tool's largest
const passIdleTime = 30_000;

// `readRange(file, start, end)` reads a chosen file; `tool` is the started tool.
export function archivePasses({ readRange, tool }) {
  const { limits, names, kindNumber } = tool;
  const passes = new Map(); // key → { pass, timer }

  // The problem of `told` ({ code, entry, reason }, by the module's codes) in `archive`.
  const archiveProblem = (archive, told, entries) => {
    const entry = told.entry === undefined ? undefined : entries[told.entry];
    return fail(told.code, { archive, entry: entry?.name, method: entry?.method ?? '',
      window: { size: limits.largestWindow }, reason: told.reason, extensions: names.romEndings }, 'rom');
  };

  // A read's failure, or the archive's own fault: a file changed since it was chosen is told in the page's words.
  function passProblem(rom, pass, told, entries) {
    const failed = pass.readProblem();
    if (failed && isChange(failed.problem)) return fail(failed.problem.code, failed.problem.params, 'rom');
    if (failed) return fail('file-unreadable', { file: rom.name, reason: problemOf(failed) }, 'rom');
    return archiveProblem(rom.name, told, entries);
  }

  const open = (rom, wanted) => beginPass({ kind: kindNumber(rom.kind), zipKind: kindNumber('zip'), size: rom.size, name: rom.name,
    read: (start, end) => readRange(rom.file, start, end), wanted, keep: limits.largestKept });

  // The problem of an entry that cannot be made into a DOL, by what the listing says of it.
  const entryProblem = (archive, entry) => {
    if (entry.problem) return archiveProblem(archive, { code: entry.problem, entry: entry.index }, [entry]).problem;
    if (entry.size > limits.largestRom) return fail('archive-rom-too-large', { archive, entry: entry.name }).problem;
    return null;
  };

  const forget = (key, kept) => {
    if (passes.get(key) === kept) passes.delete(key);
    clearTimeout(kept.timer);
    kept.pass.close();
  };

  return {
    // Entry `rom.entry.index` of the archive `rom.file`: { romName, romSize,
    // bytes } as a ROM's (its first `first` bytes alone, where given), or
    // its problem thrown. The makers ask for the entries of a solid block in
    // their order, each on its own: one pass serves them all, and a new one
    // begins only for an entry that it has left behind.
    entry(rom, { first = null } = {}) {
      let kept = first === null ? passes.get(rom.file) : null;
      if (!kept || kept.pass.behind(rom.entry.index)) {
        if (kept) forget(rom.file, kept);
        kept = { pass: open(rom, (entry) => entry.rom) };
        if (first === null) {
          for (const [key, old] of [...passes].slice(0, Math.max(0, passes.size + 1 - passesKept))) forget(key, old);
        }
      }
      if (first === null) {
        passes.delete(rom.file);
        passes.set(rom.file, kept); // the last one used is kept longest
        // A pass not used for a while goes, with its window: its archive may be chosen no more.
        clearTimeout(kept.timer);
        kept.timer = setTimeout(() => forget(rom.file, kept), passIdleTime);
      }
      return (async () => {
        const listing = await kept.pass.listing;
        const got = await kept.pass.take(rom.entry.index, { first });
        if (!got) {
          forget(rom.file, kept);
          // Ended before the entry, or past it (it was listed as no ROM): the pass's own problem, if any.
          const { problem } = kept.pass.finished() ? await kept.pass.ended : {};
          throw passProblem(rom, kept.pass, problem ?? listing.problem ?? { code: 'archive-damaged', entry: rom.entry.index },
            listing.entries);
        }
        if (got.code) {
          forget(rom.file, kept);
          throw passProblem(rom, kept.pass, { code: got.code, entry: rom.entry.index }, listing.entries);
        }
        return { romName: rom.entry.name, romSize: got.size, bytes: got.bytes };
      })();
    },

    // The entries of an archive, each with what the page does with it and
    // the problem that keeps it from being made into a DOL, if one; and the
    // bytes of the patches among them, unpacked now: a patch may come after
    // its ROM in a solid block.
    async list(rom) {
      const wanted = (entry) => entry.support === 'readable' && entry.patch !== '' && entry.size <= limits.largestKept;
      const pass = open(rom, wanted);
      const listing = await pass.listing;
      if (listing.problem) {
        await pass.ended;
        throw passProblem(rom, pass, listing.problem, listing.entries);
      }
      const patches = [];
      const patchEntries = listing.entries.filter(wanted);
      for (const [at, entry] of patchEntries.entries()) {
        // Past the last patch, nothing more is unpacked.
        const got = await pass.take(entry.index, { last: at === patchEntries.length - 1 });
        if (got && !got.code) {
          const bytes = got.bytes.byteLength === got.bytes.buffer.byteLength ? got.bytes : got.bytes.slice();
          patches.push({ index: entry.index, name: entry.name, kind: entry.patch, bytes: bytes.buffer });
        }
      }
      pass.close();
      const entries = listing.entries.map((entry) => ({ index: entry.index, name: entry.name, size: entry.size,
        crc: entry.crc, folder: entry.support === 'folder', rom: entry.rom, romNamed: entry.romNamed,
        patch: entry.patch || null, archive: entry.archive, solid: entry.solid, problem: entryProblem(rom.name, entry) }));
      return { entries, patches };
    },
  };
}
