// The worker that puts DOLs into zips, in the order they come, and streams
// each zip out: into a file the user chose, or into a Blob. A DOL comes as
// its own deflated pieces (cartridge area and record), straight from the
// maker that made it over a channel of their own, under a ticket; the page
// says which zip each ticket goes into, in order. The segments' pieces, the
// same in every DOL of a data file, come once.

import { weighLetGo } from '../shared/blob_weight.js';
import { fail } from '../shared/problems.js';
import { batchOfTicket, channelMessages, zipWorkerCalls as calls } from '../shared/zip_worker_contract.js';
import { serveRole } from './message_loop.js';
import { zipWriter } from './zip_writer.js';

function zipRole() {
  const zips = new Map(); // key → the zip being made
  let segments = null; // { dataFile, head, middle, tail }: deflated
  const segmentsAwaited = []; // what waits for the segments of another data file
  // Entries that came from the makers and wait for the page's word: ticket → entry.
  const came = new Map();
  const awaited = new Map(); // ticket → what waits for it
  const forgotten = new Set(); // batches whose entries are dropped as they come
  let lastBlobSize = 0; // of the zip that last became a Blob

  function take({ type, args }) {
    if (type === channelMessages.segments) {
      segments = { dataFile: args.dataFile, head: new Uint8Array(args.head), middle: new Uint8Array(args.middle),
        tail: new Uint8Array(args.tail) };
      segmentsAwaited.splice(0).forEach((resolve) => resolve());
      return;
    }
    if (forgotten.has(batchOfTicket(args.ticket))) return;
    const waiting = awaited.get(args.ticket);
    awaited.delete(args.ticket);
    if (waiting) waiting(args);
    else came.set(args.ticket, args);
  }

  // The entry of `ticket`: a maker sends it before it answers the page, so it is here or on its way.
  function entryOf(ticket) {
    const entry = came.get(ticket);
    came.delete(ticket);
    return entry ?? new Promise((resolve) => awaited.set(ticket, resolve));
  }

  async function segmentsOf(dataFile) {
    while (segments?.dataFile !== dataFile) await new Promise((resolve) => segmentsAwaited.push(resolve));
    return segments;
  }
  // A zip that becomes a Blob is made of slices of this size, each read from
  // a stream into a Blob of its own as the zip grows: WebKit holds the
  // page's thread while it takes in a Blob's bytes (some 7 ms for each MiB),
  // which slices made here, over time, spare it, and Firefox keeps a Blob
  // read from a stream in a temporary file rather than in memory. A Blob for
  // each small piece would not do: Chromium's Blob store fills up with them first.
  const blobSliceSize = 8 * 1024 * 1024;
  // Writes into a file under way at once: each is a round trip to the browser.
  const writesAhead = 4;
  const writeSliceSize = 8 * 1024 * 1024;

  function sliceOf(pieces) {
    const slice = new Response(new ReadableStream({
      start(controller) {
        pieces.forEach((piece) => controller.enqueue(piece));
        controller.close();
      },
    })).blob();
    slice.catch(() => {}); // told when it is awaited
    return slice;
  }

  // What the zip has given out since the last call goes into its file, or into its slices.
  async function flush(zip, last = false) {
    const chunks = zip.pending;
    zip.pending = [];
    const size = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
    zip.pieces.push(...chunks);
    zip.piecesSize += size;
    if (zip.writable) {
      // Written in slices copied together here: a write of a Blob of the
      // pieces costs the browser's own thread far more than the copy.
      if (zip.piecesSize >= writeSliceSize || (last && zip.piecesSize > 0)) {
        const slice = new Uint8Array(zip.piecesSize);
        let at = 0;
        for (const piece of zip.pieces) {
          slice.set(piece, at);
          at += piece.length;
        }
        zip.pieces = [];
        zip.piecesSize = 0;
        const writing = zip.writable.write(slice);
        writing.catch(() => {}); // told when it is awaited
        zip.writes.push(writing);
      }
      while (zip.writes.length > (last ? 0 : writesAhead)) await zip.writes.shift();
      return;
    }
    if (zip.piecesSize >= blobSliceSize || (last && zip.piecesSize > 0)) {
      zip.slices.push(sliceOf(zip.pieces));
      zip.pieces = [];
      zip.piecesSize = 0;
    }
  }

  function zipOf(key) {
    const zip = zips.get(key);
    if (!zip) throw fail('zip-not-begun', { key }, 'zip');
    return zip;
  }

  return {
    [calls.joinMaker]({ port }) {
      port.onmessage = ({ data }) => take(data);
      return {};
    },

    async [calls.begin]({ key, file, dataFile }) {
      // The Blobs of the zip ended before, handed to the page, are let go here.
      weighLetGo(lastBlobSize);
      lastBlobSize = 0;
      const zip = { pending: [], pieces: [], piecesSize: 0, slices: [], writes: [],
        writable: null, segments: await segmentsOf(dataFile) };
      zip.writable = file ? await file.createWritable() : null;
      zip.writer = zipWriter((chunk) => zip.pending.push(chunk));
      zips.set(key, zip);
      return {};
    },

    async [calls.add]({ key, name, ticket }) {
      const zip = zipOf(key);
      const { crc, size, area, record } = await entryOf(ticket);
      const { head, middle, tail } = zip.segments;
      zip.writer.add({ name, crc, size, data: [head, new Uint8Array(area), middle, new Uint8Array(record), tail] });
      await flush(zip);
      return {};
    },

    async [calls.end]({ key }) {
      const zip = zipOf(key);
      zips.delete(key);
      try {
        zip.writer.end();
        await flush(zip, true);
        if (zip.writable) {
          await zip.writable.close();
          return { blob: null };
        }
      } catch (error) {
        await zip.writable?.abort().catch(() => {});
        throw error;
      }
      const blob = new Blob(await Promise.all(zip.slices), { type: 'application/zip' });
      lastBlobSize = blob.size;
      return { blob };
    },

    async [calls.abort]({ key }) {
      const zip = zips.get(key);
      zips.delete(key);
      await zip?.writable?.abort().catch(() => {});
      return {};
    },

    [calls.forget]({ batch }) {
      forgotten.add(String(batch));
      for (const ticket of came.keys()) if (batchOfTicket(ticket) === String(batch)) came.delete(ticket);
      return {};
    },
  };
}

serveRole('zip', calls, zipRole);
