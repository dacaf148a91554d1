// The archives (.7z, .gz) that a maker passes through, by the page's key of
// the chosen file: their listings, and their entries' bytes as the maker's
// calls need them. An archive's calls come to one maker one after another,
// in the archive's order, so that a solid archive is unpacked once a round
// (archive_pass.js); a pass is kept for the next call of its archive.

import { isPatchName } from '../shared/patch_files.js';
import { fail, isChange, problemOf } from '../shared/problems.js';
import { isRomEntry, kindOf } from '../shared/rom_files.js';
import { beginPass } from './archive_pass.js';

const passesKept = 2; // each holds its window, up to the tool's largest
const passIdleTime = 30_000;

const archiveKind = (name) => (kindOf(name) === 'gz' || /\.gz$/iu.test(name) ? 'gz' : '7z');

// `readRange(file, start, end)` reads a chosen file; `limits` are the tool's.
export function archivePasses({ readRange, limits }) {
  const passes = new Map(); // key → { pass, timer }
  const turns = new Map(); // key → the turn of that archive's calls

  const inTurn = (key, step) => {
    const done = (turns.get(key) ?? Promise.resolve()).then(step);
    const turn = done.catch(() => {});
    turns.set(key, turn);
    turn.then(() => { if (turns.get(key) === turn) turns.delete(key); });
    return done;
  };

  // The problem of `told` ({ code, entry, reason }, by the module's codes) in `archive`.
  const archiveProblem = (archive, told, entries) => {
    const entry = told.entry === undefined ? undefined : entries[told.entry];
    return fail(told.code, { archive, entry: entry?.name, method: entry?.method ?? '',
      window: { size: limits.largestWindow }, reason: told.reason }, 'rom');
  };

  // A read's failure, or the archive's own fault: a file changed since it was chosen is told in the page's words.
  function passProblem(rom, pass, told, entries) {
    const failed = pass.readProblem();
    if (failed && isChange(failed.problem)) return fail(failed.problem.code, failed.problem.params, 'rom');
    if (failed) return fail('file-unreadable', { file: rom.name, reason: problemOf(failed) }, 'rom');
    return archiveProblem(rom.name, told, entries);
  }

  const open = (rom, wanted) => beginPass({ kind: archiveKind(rom.name), size: rom.size, name: rom.name,
    read: (start, end) => readRange(rom.file, start, end), wanted });

  // The problem of an entry that cannot be made into a DOL, by what the listing says of it.
  const entryProblem = (archive, entry) => {
    if (entry.problem) return archiveProblem(archive, { code: entry.problem, entry: entry.index }, [entry]).problem;
    if (entry.size > limits.largestRom) return fail('zip-rom-too-large', { zip: archive, entry: entry.name }).problem;
    return null;
  };

  return {
    // Entry `rom.entry.index` of the archive `rom.file`: its bytes as a ROM's, or its problem thrown.
    entry(rom) {
      return inTurn(rom.file, async () => {
        let kept = passes.get(rom.file);
        if (!kept || kept.pass.behind(rom.entry.index)) {
          const pass = open(rom, (entry) => entry.support !== 'folder'
            && (archiveKind(rom.name) === 'gz' || isRomEntry(entry.name) || isPatchName(entry.name)));
          kept = { pass };
          for (const [key] of [...passes].slice(0, Math.max(0, passes.size + 1 - passesKept))) passes.delete(key);
        }
        passes.delete(rom.file);
        passes.set(rom.file, kept); // the last one used is kept longest
        // A pass not used for a while goes, with its window: its archive may be chosen no more.
        clearTimeout(kept.timer);
        kept.timer = setTimeout(() => { if (passes.get(rom.file) === kept) passes.delete(rom.file); }, passIdleTime);
        const listing = await kept.pass.listing;
        const got = await kept.pass.take(rom.entry.index);
        if (!got) {
          passes.delete(rom.file);
          // Ended before the entry, or past it (it was listed as no ROM): the pass's own problem, if any.
          const { problem } = kept.pass.finished() ? await kept.pass.ended : {};
          throw passProblem(rom, kept.pass, problem ?? listing.problem ?? { code: 'archive-damaged', entry: rom.entry.index },
            listing.entries);
        }
        if (got.code) {
          passes.delete(rom.file);
          throw passProblem(rom, kept.pass, { code: got.code, entry: rom.entry.index }, listing.entries);
        }
        return { romName: rom.entry.name, romSize: got.size, bytes: got.bytes };
      });
    },

    // The entries of an archive, each with the problem that keeps it from
    // being made into a DOL, if one; and the bytes of the patches among
    // them, unpacked now: a patch may come after its ROM in a solid archive.
    async list(rom) {
      const wanted = (entry) => entry.support === 'readable' && isPatchName(entry.name) && entry.size <= limits.largestKept;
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
        if (got && !got.code) patches.push({ index: entry.index, name: entry.name, bytes: got.bytes.buffer });
      }
      const entries = listing.entries.map((entry) => ({ index: entry.index, name: entry.name, size: entry.size,
        folder: entry.support === 'folder', problem: entryProblem(rom.name, entry) }));
      return { kind: archiveKind(rom.name), entries, patches };
    },
  };
}
