// The worker that puts deflated DOLs into zips, in the order they come, and
// streams each zip out: into a file the user chose, or into a Blob.
'use strict';

function zipRole() {
  const plan = brevantaZipPlan;
  const zips = new Map(); // key → the zip being made
  // A zip that becomes a Blob is made of slices of this size, each read from
  // a stream into a Blob of its own as the zip grows: WebKit holds the
  // page's thread while it takes in a Blob's bytes (some 7 ms for each MiB),
  // which slices made here, over time, spare it, and Firefox keeps a Blob
  // read from a stream in a temporary file rather than in memory. A Blob for
  // each of fflate's small pieces would not do: Chromium's Blob store fills
  // up with them first.
  const blobSliceSize = 8 * 1024 * 1024;
  // Writes into a file under way at once: each is a round trip to the browser.
  const writesAhead = 4;

  function joined(chunks) {
    if (chunks.length === 1) return chunks[0];
    const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
    let at = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, at);
      at += chunk.length;
    }
    return bytes;
  }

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
    zip.written += size;
    if (zip.writable) {
      if (size > 0) {
        const writing = zip.writable.write(joined(chunks));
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
    // A zip under `key`, into `file` (a file handle) or, without one, into a Blob.
    async begin({ key, file }) {
      const zip = { pending: [], pieces: [], piecesSize: 0, slices: [], writes: [], written: 0,
        directory: 0, writable: file ? await file.createWritable() : null };
      zip.stream = new fflate.Zip((error, chunk) => {
        if (error) throw error;
        zip.pending.push(chunk);
      });
      zips.set(key, zip);
      return {};
    },

    // One DOL's entry, its data deflated already.
    async add({ key, name, crc, size, flag, data }) {
      const zip = zipOf(key);
      const bytes = new Uint8Array(data);
      // Past its limit, a zip without the 64-bit extension would be damaged: the DOL stays out.
      if (!plan.fits(zip.written, zip.directory, name, bytes.length)) {
        throw new RangeError(`${name} would take the zip past ${plan.zipLimit / 2 ** 30} GiB, which is all that a zip holds`);
      }
      zip.directory += plan.directoryEntrySize + plan.utf8Size(name);
      const entry = { filename: name, crc, size, compression: 8, flag, mtime: Date.now() };
      zip.stream.add(entry);
      entry.ondata(null, bytes, true);
      await flush(zip);
      return {};
    },

    // Ends the zip: its Blob, or none when it went into a file.
    async end({ key }) {
      const zip = zipOf(key);
      zips.delete(key);
      try {
        zip.stream.end();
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
