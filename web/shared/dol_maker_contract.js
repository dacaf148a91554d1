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
  // { dataFile } → { sizes: { head, middle, tail } }: the data file's segments
  // deflated, sent over the channel for every zip of its DOLs.
  sendSegments: 'sendSegments',
  // { dataFile, rom } → {}: a lone ROM read before the click.
  readAhead: 'readAhead',
  // { rom, romSize } → { facts }: what the ROM is, from all of its bytes, as
  // its DOL gets it: also { madePlain: null | 'interleaved' | 'headered',
  // patch: null | { name, applied: true } | { name, problem } }.
  survey: 'survey',
  // { rom } of a .7z or .gz → { kind: '7z' | 'gz', entries: [{ index, name,
  // size, folder, problem }], patches: [{ index, name, bytes }] }: its
  // entries (a folder's own, or a file; `problem` what keeps one from being
  // made into a DOL, or null), and the bytes of the IPS and BPS patches among them.
  list: 'list',
  // { rom } → { romName, romSize }: a zip's ROM, by name and size, nothing unpacked.
  inspect: 'inspect',
  // { dataFile, rom, file } → { whole }: whether `file` (a File in a folder)
  // is the whole DOL that `rom` makes with the data file.
  dolInFolder: 'dolInFolder',
  // { dataFile, rom, name, as, folder, ticket } → { romName, romInArea, cut,
  // madePlain, patched, dol }: one DOL, handed over as `as` says (handOver);
  // `dol`, a Blob, only for handOver.dol.
  make: 'make',
});

// Where a made DOL goes: to the page whole, into the chosen folder
// (`folder`, a directory handle), or to the zip worker as `ticket`.
export const handOver = Object.freeze({ dol: 'dol', folder: 'folder', entry: 'entry' });

// A rom is { file, name, size }: `file` the key by which the maker reads it
// from the page. It may also hold `entry: { index, name, size }` (the ROM is
// that entry of the archive `file`; the calls for one archive's entries go
// to one maker, in the archive's order, so that it is unpacked once),
// `patch: { file, name, size }` (a chosen patch) or `{ name, bytes }` (one
// from an archive's listing), and `plain: false` (a copier's dump used as it is).
