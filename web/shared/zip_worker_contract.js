// What the page asks of the zip worker (worker/zip_worker.js), and what a
// maker sends it over a channel of their own: each DOL bound for a zip goes
// from its maker to the zip worker once, and the page tells only where it goes.

export const zipWorkerCalls = Object.freeze({
  // { port } → {}: a maker's channel, over which its entries and segments come.
  joinMaker: 'joinMaker',
  // { key, file, dataFile } → {}: a zip of DOLs of `dataFile`, into `file` (a file handle) or into a Blob.
  begin: 'begin',
  // { key, name, ticket } → {}: the DOL that came as `ticket`, under `name`.
  add: 'add',
  // { key } → { blob }: the zip ended; its Blob, or null when it went into a file.
  end: 'end',
  // { key } → {}: the zip given up; a file keeps none of it.
  abort: 'abort',
  // { batch } → {}: the DOLs of `batch` that came and will not be added, and any still to come, dropped.
  forget: 'forget',
});

// What a maker sends over its channel; neither is answered.
export const channelMessages = Object.freeze({
  // { ticket, crc, size, area, record }: a DOL's own deflated pieces (cartridge area and record).
  entry: 'entry',
  // { dataFile, head, middle, tail }: the segments' pieces, the same in every DOL of that data file.
  segments: 'segments',
});

// A DOL's ticket: the batch, the zip and the place; the page makes it and the maker carries it.
export const ticketOf = (batch, key, position) => `${batch}|${key}|${position}`;
export const batchOfTicket = (ticket) => ticket.slice(0, ticket.indexOf('|'));
