// The worker that puts DOLs into zips, in the order they come, and streams
// each zip out: into a file the user chose, or into a Blob. A DOL comes as
// its own deflated pieces (cartridge area and record); the segments' pieces,
// the same in every DOL of a data file, are given once.

import { serveRole } from './message_loop.js';
import { zipWriter } from './zip_writer.js';

function zipRole() {
  const zips = new Map(); // key → the zip being made
  let segments = null; // { dataFile, head, middle, tail }: deflated
  // A zip that becomes a Blob is made of slices of this size, each read from
  // a stream into a Blob of its own as the zip grows: WebKit holds the
  // page's thread while it takes in a Blob's bytes (some 7 ms for each MiB),
  // which slices made here, over time, spare it, and Firefox keeps a Blob
  // read from a stream in a temporary file rather than in memory. A Blob for
  // each small piece would not do: Chromium's Blob store fills up with them first.
  const blobSliceSize = 8 * 1024 * 1024;
  // Writes into a file under way at once: each is a round trip to the browser.
  const writesAhead = 4;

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
    if (zip.writable) {
      // One write for each entry: the Blob joins its pieces without a copy here.
      if (size > 0) {
        const writing = zip.writable.write(new Blob(chunks));
        writing.catch(() => {}); // told when it is awaited
        zip.writes.push(writing);
      }
      while (zip.writes.length > (last ? 0 : writesAhead)) await zip.writes.shift();
      return;
    }
    zip.pieces.push(...chunks);
    zip.piecesSize += size;
    if (zip.piecesSize >= blobSliceSize || (last && zip.piecesSize > 0)) {
      zip.slices.push(sliceOf(zip.pieces));
      zip.pieces = [];
      zip.piecesSize = 0;
    }
  }

  function zipOf(key) {
    const zip = zips.get(key);
    if (!zip) throw new Error(`no zip ${key} is being made`);
    return zip;
  }

  return {
    // The segments' pieces of the data file `dataFile`, for every zip after this.
    segments({ dataFile, head, middle, tail }) {
      segments = { dataFile, head: new Uint8Array(head), middle: new Uint8Array(middle), tail: new Uint8Array(tail) };
      return {};
    },

    // A zip under `key` of DOLs of `dataFile`, into `file` (a file handle) or, without one, into a Blob.
    async begin({ key, file, dataFile }) {
      if (segments?.dataFile !== dataFile) throw new Error('the zip worker holds another data file');
      const zip = { pending: [], pieces: [], piecesSize: 0, slices: [], writes: [],
        writable: file ? await file.createWritable() : null, segments };
      zip.writer = zipWriter((chunk) => zip.pending.push(chunk));
      zips.set(key, zip);
      return {};
    },

    // One DOL: its CRC-32 and size, and its own deflated pieces.
    async add({ key, name, crc, size, area, record }) {
      const zip = zipOf(key);
      const { head, middle, tail } = zip.segments;
      zip.writer.add({ name, crc, size, data: [head, new Uint8Array(area), middle, new Uint8Array(record), tail] });
      await flush(zip);
      return {};
    },

    // Ends the zip: its Blob, or none when it went into a file.
    async end({ key }) {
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
      return { blob: new Blob(await Promise.all(zip.slices), { type: 'application/zip' }) };
    },

    // Gives the zip up: a file keeps none of it.
    async abort({ key }) {
      const zip = zips.get(key);
      zips.delete(key);
      await zip?.writable?.abort().catch(() => {});
      return {};
    },
  };
}

serveRole(zipRole);
