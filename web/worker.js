// The page's workers. Each is made from a Blob (a file: URL may not start a
// worker) and told its role by its first message: "run" holds the tool's
// WebAssembly and makes the DOLs one after another, "compress" deflates one
// DOL at a time, "zip" puts the deflated DOLs into zips, in order. They get
// the files' bytes from the page, since WebKit will not read a chosen file in
// a worker. Every message carries an id; the answer carries the same id.
'use strict';

const workFolder = '/work'; // the run's working directory: it holds brevanta.bin
const romFolder = '/roms';
const maxDolRoom = 64 * 1024 * 1024;

function join(chunks) {
  const joined = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.length;
  }
  return joined;
}

// ---- run: the tool ----

function runner() {
  const { dataFileName } = brevantaFiles;
  // Fresh memory of several MiB costs more to fault in than the whole run
  // takes, so each DOL is written into a block that the page gave back once
  // it no longer needed the DOL held in it; the block goes out as the DOL.
  let dolRoom = null;
  let roomSize = 0;
  const spareRooms = [];
  const takeRoom = () => {
    dolRoom = spareRooms.pop() ?? new Uint8Array(roomSize);
  };
  const tool = createBrevanta().then((module) => {
    // The in-memory file system would grow the DOL by an eighth at a time,
    // copying it whole each time. The run writes no other file.
    module.FS.filesystems.MEMFS.expandFileStorage = (node, capacity) => {
      const held = node.contents ? node.contents.length : 0;
      if (held >= capacity) return;
      const room = dolRoom && node.contents !== dolRoom && dolRoom.length >= capacity
        ? dolRoom : new Uint8Array(Math.max(capacity, 2 * held));
      if (node.usedBytes > 0) room.set(node.contents.subarray(0, node.usedBytes));
      node.contents = room;
    };
    module.FS.mkdir(workFolder);
    module.FS.mkdir(romFolder);
    module.FS.chdir(workFolder);
    return module;
  });

  // A zip stands for the one ROM inside it, which also names the DOL.
  function readRom(name, bytes) {
    const rom = new Uint8Array(bytes);
    return brevantaFiles.kindOf(name) === 'zip' ? brevantaFiles.unzipRom(name, rom) : { romName: name, bytes: rom };
  }

  // Runs the tool on one ROM; a complete DOL goes out in its own block.
  function make(module, romName, bytes, outputName) {
    if (!dolRoom) takeRoom();
    const romPath = `${romFolder}/${romName}`;
    module.FS.writeFile(romPath, bytes, { canOwn: true });
    const result = JSON.parse(module.ccall('brevanta_make_dol', 'string', ['string', 'string'],
      [romPath, outputName]));
    module.FS.unlink(romPath);
    if (result.status === 0) {
      const { node } = module.FS.lookupPath(result.dol);
      if (node.contents === dolRoom && node.usedBytes === dolRoom.length) {
        result.dol = dolRoom.buffer;
        dolRoom = null;
      } else {
        result.dol = node.contents.slice(0, node.usedBytes).buffer;
      }
    } else {
      result.dol = null;
    }
    // Everything in the working folder but the data file is what the run left there.
    for (const name of module.FS.readdir(workFolder)) {
      if (name !== '.' && name !== '..' && name !== dataFileName) module.FS.unlink(name);
    }
    return result;
  }

  return {
    async data({ bytes }) {
      const module = await tool;
      dolRoom = null;
      spareRooms.length = 0;
      if (module.FS.analyzePath(dataFileName).exists) module.FS.unlink(dataFileName);
      if (!bytes) return {};
      // The run only reads it, so the file system may keep these bytes.
      module.FS.writeFile(dataFileName, new Uint8Array(bytes), { canOwn: true });
      const layout = JSON.parse(module.ccall('brevanta_dol_layout', 'string', [], []));
      // A header may claim more than any file holds: past the cap, the DOL grows as it is written.
      roomSize = Math.min(layout.total, maxDolRoom);
      // The first run readies the code and the first block; it should not fall on the first ROM.
      const { dol } = make(module, 'warm-up.md', new Uint8Array(64 * 1024), 'warm-up.dol');
      if (dol?.byteLength === roomSize) spareRooms.push(new Uint8Array(dol));
      return { layout };
    },
    inspect: ({ file, bytes }) => brevantaFiles.romInZip(file, new Uint8Array(bytes)),
    async make({ file, bytes, name, spare }) {
      if (spare?.byteLength === roomSize) spareRooms.push(new Uint8Array(spare));
      const module = await tool;
      const rom = readRom(file, bytes);
      if (rom.problem) return { problem: rom.problem };
      const result = make(module, rom.romName, rom.bytes, name);
      return { ...result, romName: rom.romName, transfer: result.dol ? [result.dol] : [] };
    },
  };
}

// ---- compress: one DOL at a time, as a zip entry's deflated data ----

function compressor() {
  const sliceSize = 1024 * 1024;
  return {
    async compress({ name, dol }) {
      const entry = new fflate.ZipDeflate(name, { level: 1 });
      const chunks = [];
      entry.ondata = (error, chunk) => {
        if (error) throw error;
        chunks.push(chunk);
      };
      // In slices, so that the compressor's window stays small.
      const bytes = new Uint8Array(dol);
      for (let at = 0; at < bytes.length; at += sliceSize) {
        entry.push(bytes.subarray(at, at + sliceSize), at + sliceSize >= bytes.length);
      }
      if (bytes.length === 0) entry.push(bytes, true);
      const data = join(chunks);
      // The DOL goes back to the page, which may keep it for its own download.
      return { crc: entry.crc, size: entry.size, flag: entry.flag, data, dol, transfer: [data.buffer, dol] };
    },
  };
}

// ---- zip: deflated entries, in order, into zips that are streamed out ----

function zipper() {
  const zips = new Map();
  // The records that a zip adds around each entry's data, at most (fflate
  // writes no extra fields), and its end record.
  const localHeaderSize = 30;
  const descriptorSize = 16;
  const directoryEntrySize = 46;
  const endRecordSize = 22;

  // A zip that becomes a Blob is handed to the browser a slice at a time,
  // as it is made, and the Blob of the whole zip is made of those slices:
  // WebKit holds the page's thread while it takes in a Blob's bytes, some
  // 7 ms for each MiB, which slices made here, over time, spare it. Each
  // slice is read from a stream into a Blob, which Firefox keeps in a
  // temporary file rather than in memory: a Blob let go stays until the
  // garbage is collected, and in memory that was some 4 GiB for 1,000 ROMs.
  // A Blob for each of fflate's small pieces would not do: Chromium's Blob
  // store fills up with them first.
  const blobSliceSize = 8 * 1024 * 1024;
  const writesAhead = 4;

  // What the zip has given out since the last call goes into its file, or into its slices.
  async function flush(zip, last = false) {
    const chunks = zip.pending;
    zip.pending = [];
    const size = chunks.reduce((sum, chunk) => sum + chunk.length, 0);
    zip.written += size;
    if (zip.writable) {
      // One write for each entry, a few under way at once: each is a round trip to the browser.
      if (size > 0) {
        const writing = zip.writable.write(chunks.length === 1 ? chunks[0] : join(chunks));
        writing.catch(() => {}); // told when it is awaited
        zip.writes.push(writing);
      }
      while (zip.writes.length > (last ? 0 : writesAhead)) await zip.writes.shift();
      return;
    }
    zip.pieces.push(...chunks);
    zip.piecesSize += size;
    if (zip.piecesSize >= blobSliceSize || (last && zip.piecesSize > 0)) {
      const pieces = zip.pieces;
      const slice = new Response(new ReadableStream({
        start(controller) {
          pieces.forEach((piece) => controller.enqueue(piece));
          controller.close();
        },
      })).blob();
      slice.catch(() => {});
      zip.slices.push(slice);
      zip.pieces = [];
      zip.piecesSize = 0;
    }
  }

  return {
    async begin({ zip: key, file, limit }) {
      const zip = { pending: [], pieces: [], piecesSize: 0, slices: [], writes: [],
        writable: file ? await file.createWritable() : null,
        limit, written: 0, directory: endRecordSize };
      zip.stream = new fflate.Zip((error, chunk) => {
        if (error) throw error;
        zip.pending.push(chunk);
      });
      zips.set(key, zip);
      return {};
    },
    async add({ zip: key, name, crc, size, flag, data }) {
      const zip = zips.get(key);
      // Past its limit, a zip without the 64-bit extension would be damaged: the DOL stays out.
      const nameSize = new TextEncoder().encode(name).length;
      const room = localHeaderSize + nameSize + data.length + descriptorSize;
      if (zip.written + room + zip.directory + directoryEntrySize + nameSize > zip.limit) {
        throw new RangeError(`${name} would take the zip past ${zip.limit / 2 ** 30} GiB, which is all that a zip holds`);
      }
      zip.directory += directoryEntrySize + nameSize;
      // The data is already deflated: the entry only passes it on.
      const entry = { filename: name, crc, size, compression: 8, flag, mtime: Date.now() };
      zip.stream.add(entry);
      entry.ondata(null, data, true);
      await flush(zip);
      return {};
    },
    async end({ zip: key }) {
      const zip = zips.get(key);
      zips.delete(key);
      try {
        zip.stream.end();
        await flush(zip, true);
        if (zip.writable) {
          await zip.writable.close();
          return {};
        }
      } catch (error) {
        await zip.writable?.abort().catch(() => {});
        throw error;
      }
      return { blob: new Blob(await Promise.all(zip.slices), { type: 'application/zip' }) };
    },
    async abort({ zip: key }) {
      const zip = zips.get(key);
      zips.delete(key);
      if (zip?.writable) await zip.writable.abort();
      return {};
    },
  };
}

// ---- messages ----

let role = null;
let turn = Promise.resolve(); // one message at a time, in the order they came

self.onmessage = ({ data: message }) => {
  turn = turn.then(async () => {
    try {
      if (message.type === 'role') {
        role = { run: runner, compress: compressor, zip: zipper }[message.role]();
        self.postMessage({ id: message.id });
        return;
      }
      const { transfer = [], ...answer } = await role[message.type](message);
      self.postMessage({ ...answer, id: message.id }, transfer);
    } catch (error) {
      self.postMessage({ id: message.id, error: error.message, errorName: error.name });
    }
  });
};
