// What the page asks of a DOL maker (worker/dol_maker.js): each call's
// name, what it takes, and what a good answer holds. Every answer comes as
// worker_calls.js says; a DOL that the tool did not make is a problem of its
// row (problems.js), in the tool's own code.

export const dolMakerCalls = Object.freeze({
  // { dataFile, name, bytes } → { layout, facts: { code, headerRead, versions:
  // { emulator, port } }, problem }: the data file (no bytes: none), for every
  // DOL after it; `facts.code` how each of its DOLs ends before its ROM
  // matters ('made', or the data file's own code), `problem` why it is plainly
  // no data file (a zip, a ROM) or null.
  data: 'data',
  // { port } → {}: a channel to the zip worker, for the entries and the segments.
  joinZipWorker: 'joinZipWorker',
  // { self, peer, port } → {}: this maker's number, and with `peer` and
  // `port` a channel to that maker, over which the entries of a solid block
  // that one of them reads are handed to the other (rom.reader).
  meet: 'meet',
  // { files: [{ file, name, size }] } → { kinds: [{ kind, role } or { problem }],
  // largestCartridge }: what each chosen file is, by its first bytes, its
  // size and its name (src/intake/chosen_file.hpp: role 'rom', 'archive',
  // 'patch', 'empty', 'packed', 'volume', 'too-large' or 'not-rom'; kind the
  // tool's file kind), and the size past which a file is no cartridge's.
  classify: 'classify',
  // { dataFile } → { sizes: { head, middle, tail } }: the data file's segments
  // deflated, sent over the channel for every zip of its DOLs.
  sendSegments: 'sendSegments',
  // { dataFile, rom } → {}: a lone ROM read before the click.
  readAhead: 'readAhead',
  // { rom, romSize } → { facts }: what the ROM is, from all of its bytes, as
  // its DOL gets it: also { madePlain: null | 'interleaved' | 'headered' |
  // 'multi-game-doctor', patch: null | { name, applied: true } | { name,
  // problem } }; of an archive's entry that unpacks on its own, from its
  // first bytes alone, with `later: true` (its checks come with its DOL).
  survey: 'survey',
  // { rom } of an archive → { entries: [{ index, name, size, crc, folder,
  // rom, patch, archive, solid, problem }], patches: [{ index, name, kind,
  // bytes }], romEndings }: its entries (a folder's own, or a file; `rom`
  // whether it is a ROM's row, `patch` its patch kind by name or null,
  // `archive` whether it is an archive itself, `solid` whether it comes out
  // of a block with others; `problem` what keeps one from being made into a
  // DOL, or null), and the bytes of the patches among them.
  list: 'list',
  // { dataFile, rom, file } → { whole }: whether `file` (a File in a folder)
  // is the whole DOL that `rom` makes with the data file.
  dolInFolder: 'dolInFolder',
  // { dataFile, rom, name, as, folder, ticket } → { romName, romInArea, cut,
  // madePlain, patched, facts, dol }: one DOL, handed over as `as` says
  // (handOver); `dol`, a Blob, only for handOver.dol; `facts` (as survey's)
  // for an archive's entry, whose bytes are read once, for its DOL.
  make: 'make',
});

// Where a made DOL goes: to the page whole, into the chosen folder
// (`folder`, a directory handle), or to the zip worker as `ticket`.
export const handOver = Object.freeze({ dol: 'dol', folder: 'folder', entry: 'entry' });

// A rom is { file, name, size }: `file` the key by which the maker reads it
// from the page. An archive's entry also holds `kind` (the archive's file
// kind, classify's), `entry: { index, name, size, solid }` (the ROM is that
// entry of the archive `file`; the calls for one archive's entries come in
// the archive's order, so that it is unpacked once) and, for an entry of a
// solid block, `reader`: the maker that unpacks the block and hands its
// entries to the makers that make their DOLs. It may hold
// `patch: { file, name, size }` (a chosen patch) or `{ name, bytes }` (one
// from an archive's listing), and `plain: false` (a copier's dump used as it is).
