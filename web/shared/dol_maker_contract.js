// What the page asks of a DOL maker (worker/dol_maker.js): each call's
// name, what it takes, and what a good answer holds. Every answer comes as
// messages.js says; a DOL that the tool did not make is a good answer, with
// `created` false and the tool's own lines.

export const dolMakerCalls = Object.freeze({
  // { dataFile, bytes } → { layout }: the data file (no bytes: none), for every DOL after it.
  data: 'data',
  // { port } → {}: a channel to the zip worker, for the entries and the segments.
  joinZipWorker: 'joinZipWorker',
  // { dataFile } → { sizes: { head, middle, tail } }: the data file's segments
  // deflated, sent over the channel for every zip of its DOLs.
  sendSegments: 'sendSegments',
  // { dataFile, rom } → {}: a lone ROM read before the click.
  readAhead: 'readAhead',
  // { rom, romSize } → { facts }: what the ROM is, from all of its bytes.
  survey: 'survey',
  // { rom } → { romName, romSize }: a zip's ROM, by name and size, nothing unpacked.
  inspect: 'inspect',
  // { dataFile, rom, name, as, folder, ticket } → { created, lines, askForDataFile, romName, romInArea, cut, dol }:
  // one DOL, handed over as `as` says (handOver); `dol` only for handOver.dol.
  make: 'make',
});

// Where a made DOL goes: to the page whole, into the chosen folder
// (`folder`, a directory handle), or to the zip worker as `ticket`.
export const handOver = Object.freeze({ dol: 'dol', folder: 'folder', entry: 'entry' });

// A rom is { file, name, size }: `file` the key by which the maker reads it from the page.
