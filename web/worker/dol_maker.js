// The worker that makes DOLs: the tool, compiled to WebAssembly, run on one
// ROM at a time. A DOL goes out whole for its own download; into a folder,
// it is written from here; for a zip, its cartridge area and record are
// deflated as the run writes them, and go from here to the zip worker over a
// channel of their own, with the data file's segments deflated once. So a
// DOL bound for a folder or a zip never crosses to the page.

import createBrevanta from 'wasm:brevanta';
import toolBinary from 'wasm-binary:brevanta';
import { dolMakerCalls as calls, handOver } from '../shared/dol_maker_contract.js';
import { codes, fail, isChange } from '../shared/problems.js';
import { dataFileName, isRomEntry, kindOf, largestCartridge } from '../shared/rom_files.js';
import { isPatchName } from '../shared/patch_files.js';
import { channelMessages } from '../shared/zip_worker_contract.js';
import { transferred } from '../shared/messages.js';
import { beginPass } from './archive_pass.js';
import { saveWhole } from './folder_writer.js';
import { serveRole } from './message_loop.js';
import { crc32 } from './crc32.js';
import { inflated, startedFrom } from './wasm_binary.js';
import { zipReader } from './zip_reader.js';

function makeRole({ readRange }) {
  const workFolder = '/work'; // the run's working directory: it holds brevanta.bin
  const romFolder = '/roms';
  // A header may claim more than any file holds: past this, the DOL grows as it is written.
  const maxBlockSize = 64 * 1024 * 1024;
  const warmUpSize = 64 * 1024;

  // While set, the DOL (the one file that a run writes in the working
  // folder) is not kept in the in-memory file system: its pieces are
  // deflated as it is written, and nothing reads it.
  let unkept = false;

  let work = null; // the working folder's node: the DOL is the one file that a run writes there
  const tool = inflated(toolBinary).then((wasmBinary) => createBrevanta(startedFrom(wasmBinary))).then((module) => {
    const { MEMFS } = module.FS.filesystems;
    // The in-memory file system would grow the DOL by an eighth at a time,
    // copying it whole each time; it is written into a block of its final
    // size instead.
    MEMFS.expandFileStorage = (node, capacity) => {
      const held = node.contents ? node.contents.length : 0;
      if (held >= capacity) return;
      const room = block && node.parent === work && node.contents !== block && block.length >= capacity
        ? block : new Uint8Array(Math.max(capacity, 2 * held));
      if (node.usedBytes > 0) room.set(node.contents.subarray(0, node.usedBytes));
      node.contents = room;
    };
    module.FS.mkdir(workFolder);
    module.FS.mkdir(romFolder);
    module.FS.chdir(workFolder);
    work = module.FS.lookupPath(workFolder).node;
    const write = MEMFS.stream_ops.write;
    MEMFS.stream_ops.write = (stream, ...rest) => (unkept && stream.node.parent === work ? rest[2] : write(stream, ...rest));
    const json = (what, types = [], args = []) => JSON.parse(module.ccall(what, 'string', types, args));
    return { module, json, lines: json('brevanta_lines') };
  });

  let layout = null;
  let dataId = null;
  // The block the next DOL is written into: fresh memory of several MiB
  // costs more to fault in than a run, so it is used again unless a DOL
  // went out in it.
  let block = null;
  let blockSize = 0;
  // A lone ROM, read before the click: { file, limit, read }. Reading a few
  // MiB from a chosen file takes longer than making its DOL.
  let ahead = null;
  // The channel to the zip worker.
  let zipPort = null;

  // Steps taken one at a time, each after the one before has ended, failed or not.
  const oneAtATime = () => {
    let turn = Promise.resolve();
    return (step) => {
      const done = turn.then(step);
      turn = done.catch(() => {});
      return done;
    };
  };
  // One run at a time, and its DOL written or deflated before the next
  // run takes the block; the reads of the ROMs come before, side by side.
  const inTurn = oneAtATime();

  // The zip reader, inflating through the tool's own zlib, which unpacks one
  // entry at a time: a zip is unpacked after the one before it. A piece is
  // copied out of the tool's memory, which the next step writes over.
  const unpackedInTurn = oneAtATime();
  async function zipReading() {
    const { module, json } = await tool;
    const call = (what, ...args) => module.ccall(what, 'number', args.map(() => 'number'), args);
    const inflater = () => {
      const { input, inputSize, output } = json('brevanta_unpack_begin');
      return {
        push(chunk, last) {
          const pieces = [];
          for (let at = 0; at < chunk.length || at === 0; at += inputSize) {
            const part = chunk.subarray(at, at + inputSize);
            module.HEAPU8.set(part, input);
            call('brevanta_unpack_input', part.length);
            for (;;) {
              const produced = call('brevanta_unpack_step');
              if (produced < 0) {
                if (module.ccall('brevanta_unpack_bytes_after_end', 'boolean', [], [])) throw fail(codes['deflate-bytes-after-end']);
                throw new Error(module.ccall('brevanta_unpack_problem', 'string', [], []));
              }
              if (produced > 0) pieces.push(module.HEAPU8.slice(output, output + produced));
              if (produced < inputSize) break;
            }
            if (chunk.length === 0) break;
          }
          if (last && !module.ccall('brevanta_unpack_ended', 'boolean', [], [])) throw fail(codes['deflate-stream-short']);
          return pieces;
        },
      };
    };
    const reader = zipReader({ inflater, crc32 });
    return {
      inspect: (...args) => unpackedInTurn(() => reader.inspect(...args)),
      unzipRom: (...args) => unpackedInTurn(() => reader.unzipRom(...args)),
    };
  }


  // The most of a ROM file that is read: the largest cartridge behind a
  // copier's 512 bytes, so that a dump can be made plain and a ROM patched.
  const keptSize = largestCartridge + 512;

  // The archives that this maker is passing through, by the page's key of
  // the chosen file; an archive's calls come here one after another.
  const passes = new Map(); // key → { pass, archive }
  const passesKept = 2; // each holds its window, up to 256 MiB
  const passIdleTime = 30_000;
  const archiveTurns = new Map(); // key → the turn of that archive's calls

  const inArchiveTurn = (key, step) => {
    const done = (archiveTurns.get(key) ?? Promise.resolve()).then(step);
    const turn = done.catch(() => {});
    archiveTurns.set(key, turn);
    turn.then(() => { if (archiveTurns.get(key) === turn) archiveTurns.delete(key); });
    return done;
  };

  const archiveKind = (name) => (kindOf(name) === 'gz' || /\.gz$/i.test(name) ? 'gz' : '7z');

  // The problem for an archive's fault, told by the module as { fault, entry }.
  function archiveProblem(archive, told, entries) {
    const entry = told.entry === undefined ? undefined : entries[told.entry];
    const params = { archive, entry: entry?.name };
    const byFault = {
      'not-this-kind': 'archive-not-this-kind', truncated: 'archive-truncated', damaged: 'archive-damaged',
      'check-failed': 'archive-check-failed', unsupported: 'archive-unsupported',
      'encrypted-headers': 'archive-encrypted-headers', 'too-much-memory': 'archive-too-much-memory',
    };
    if (told.fault === 'unreadable-entry') {
      const bySupport = { encrypted: 'archive-entry-encrypted', 'dictionary-too-large': 'archive-entry-window' };
      return fail(codes[bySupport[entry?.support] ?? 'archive-entry-method'], { ...params, method: entry?.method ?? '' }, 'rom');
    }
    if (told.fault === 'check-failed' && !entry) return fail(codes['archive-list-check-failed'], params, 'rom');
    return fail(codes[byFault[told.fault] ?? 'archive-damaged'], params, 'rom');
  }

  // A read's failure, or the archive's own fault: a file changed since it was chosen is told in the page's words.
  function passProblem(rom, pass, told, entries) {
    const failed = pass.readProblem();
    if (failed) {
      if (isChange(failed.problem)) return fail(failed.problem.code, failed.problem.params, 'rom');
      return fail(codes['file-unreadable'], { file: rom.name, reason: failed.problem?.words ?? failed.message }, 'rom');
    }
    return archiveProblem(rom.name, told, entries);
  }

  function openPass(rom, wanted) {
    const pass = beginPass({ kind: archiveKind(rom.name), size: rom.size, name: rom.name,
      read: (start, end) => readRange(rom.file, start, end), wanted });
    return pass;
  }

  // Entry `rom.entry.index` of the archive `rom.file`: its bytes as a ROM's, or its problem thrown.
  function archiveEntry(rom) {
    return inArchiveTurn(rom.file, async () => {
      let open = passes.get(rom.file);
      if (!open || open.pass.behind(rom.entry.index)) {
        const pass = openPass(rom, (entry) => entry.support !== 'folder'
          && (archiveKind(rom.name) === 'gz' || isRomEntry(entry.name) || isPatchName(entry.name)));
        open = { pass };
        for (const [key] of [...passes].slice(0, Math.max(0, passes.size + 1 - passesKept))) passes.delete(key);
      }
      passes.delete(rom.file);
      passes.set(rom.file, open); // the last one used is kept longest
      // A pass not used for a while goes, with its window: its archive may be chosen no more.
      clearTimeout(open.timer);
      open.timer = setTimeout(() => { if (passes.get(rom.file) === open) passes.delete(rom.file); }, passIdleTime);
      const listing = await open.pass.listing;
      const got = await open.pass.take(rom.entry.index);
      if (!got) {
        passes.delete(rom.file);
        // Ended before the entry, or past it (it was listed as no ROM): the pass's own problem, if any.
        const ended = open.pass.finished() ? open.pass.ended : Promise.resolve({});
        const { problem } = await ended.catch(() => ({ problem: { fault: 'damaged' } }));
        throw passProblem(rom, open.pass, problem ?? listing.problem ?? { fault: 'damaged', entry: rom.entry.index },
          listing.entries);
      }
      if (got.fault) {
        passes.delete(rom.file);
        throw passProblem(rom, open.pass, { fault: got.fault, entry: rom.entry.index }, listing.entries);
      }
      return { romName: rom.entry.name, romSize: got.size, bytes: got.bytes };
    });
  }

  // The first `limit` bytes of the ROM, wherever it is: a chosen file, a zip's one ROM, an archive's entry.
  async function romBytes({ file, name, size, entry }, limit) {
    if (entry) {
      const got = await archiveEntry({ file, name, size, entry });
      return { ...got, bytes: got.bytes.subarray(0, limit) };
    }
    if (kindOf(name) === 'zip') {
      return (await zipReading()).unzipRom((start, end) => readRange(file, start, end), name, size, limit);
    }
    try {
      return { romName: name, romSize: size, bytes: await readRange(file, 0, Math.min(size, limit)) };
    } catch (error) {
      // A file changed since it was chosen is told in the page's own words.
      if (isChange(error.problem)) throw fail(error.problem.code, error.problem.params, 'rom');
      throw fail(codes['file-unreadable'], { file: name, reason: error.message }, 'rom');
    }
  }

  // The ROM's first bytes, as many as the run reads (the cartridge area and
  // one more, for the tool to tell a ROM larger than the area), or all of
  // them where a patch is applied or a copier's dump made plain.
  const romLimit = (rom) => (rom.patch ? keptSize : layout.area + 1);
  async function readRom(rom) {
    const read = await romBytes(rom, romLimit(rom));
    if (read.bytes.length === read.romSize || rom.plain === false || !isDump(await tool, read)) return read;
    return romBytes(rom, keptSize);
  }

  // Whether the ROM read is a copier's dump, by the tool's own rule.
  function isDump({ module }, { bytes, romSize }) {
    const start = bytes.subarray(0, module.ccall('brevanta_dump_start_size', 'number', [], []));
    module.HEAPU8.set(start, module.ccall('brevanta_dump_start', 'number', [], []));
    return module.ccall('brevanta_is_dump', 'boolean', ['number', 'number'], [start.length, romSize]);
  }

  // A patch's bytes: from the listing of its archive, or read from its chosen file.
  async function patchBytes(patch) {
    if (!patch) return null;
    if (patch.bytes) return new Uint8Array(patch.bytes);
    if (patch.size > keptSize) throw fail(codes['patch-too-large'], { patch: patch.name }, 'rom');
    try {
      return await readRange(patch.file, 0, patch.size);
    } catch (error) {
      if (isChange(error.problem)) throw fail(error.problem.code, error.problem.params, 'rom');
      throw fail(codes['file-unreadable'], { file: patch.name, reason: error.message }, 'rom');
    }
  }

  const hex8 = (value) => (value >>> 0).toString(16).padStart(8, '0');
  const patchFaults = { 'not-a-patch': 'patch-not-a-patch', truncated: 'patch-truncated', malformed: 'patch-malformed',
    'too-large': 'patch-too-large', damaged: 'patch-damaged', 'wrong-rom': 'patch-wrong-rom', 'wrong-result': 'patch-wrong-result' };
  const patchProblem = (patchName, romName, told) => fail(codes[patchFaults[told.fault] ?? 'patch-malformed'],
    { patch: patchName, rom: romName, at: told.at, expected: hex8(told.expectedCrc), actual: hex8(told.actualCrc) }, 'rom');

  // Readies the ROM's file for the run: made plain, patched (tool's own
  // steps); gives what they did, and with `surveyed` the facts of the result.
  function prepare({ module, json }, romPath, romSize, patch, rom, surveyed) {
    const patchPath = patch ? `${romFolder}/patch` : '';
    if (patch) module.FS.writeFile(patchPath, patch, { canOwn: true });
    try {
      return json('brevanta_prepare', ['string', 'number', 'string', 'boolean', 'boolean'],
        [romPath, romSize, patchPath, rom.plain !== false, surveyed]);
    } finally {
      if (patch) module.FS.unlink(patchPath);
    }
  }

  // Runs the tool on one ROM, made ready first (`read` as readRom gives
  // it, `patch` its patch's bytes or null): whether it made the DOL, the lines
  // a person needs, the DOL's node, and what the steps before the run did.
  function run(loaded, read, patch, rom, outputName, deflate) {
    const { module, json, lines: { banner, prompt, hint } } = loaded;
    block ??= new Uint8Array(blockSize);
    const romPath = `${romFolder}/${read.romName.replace(/^.*\//u, '')}`;
    module.FS.writeFile(romPath, read.bytes, { canOwn: read.bytes.length > 0 });
    let made;
    let ready;
    try {
      // Most ROMs are neither patched nor dumps: the run takes them as they are read.
      ready = patch || (rom.plain !== false && isDump(loaded, read))
        ? prepare(loaded, romPath, read.romSize, patch, rom, false)
        : { size: read.romSize, madePlain: null, patched: false, patchProblem: null };
      if (ready.patchProblem) throw patchProblem(rom.patch.name, read.romName, ready.patchProblem);
      const romInArea = Math.min(ready.size, layout.area);
      unkept = deflate;
      try {
        made = json('brevanta_make_dol', ['string', 'string', 'boolean', 'number'], [romPath, outputName, deflate, romInArea]);
      } finally {
        unkept = false;
      }
    } finally {
      module.FS.unlink(romPath);
    }
    const text = module.ccall('brevanta_console_text', 'string', [], []);
    const lines = text.split('\n').slice(0, -1).filter((line) => line !== banner && line !== prompt);
    const dolPath = module.ccall('brevanta_output_name', 'string', [], []);
    const node = made.created && !deflate ? module.FS.lookupPath(dolPath).node : null;
    return { created: made.created, entry: made.entry, lines, askForDataFile: lines.at(-1) === hint, node,
      romSize: ready.size, madePlain: ready.madePlain, patched: ready.patched };
  }

  // Everything in the working folder but the data file is what a run left there.
  function clearWorkFolder(module) {
    for (const name of module.FS.readdir(workFolder)) {
      if (name !== '.' && name !== '..' && name !== dataFileName) module.FS.unlink(name);
    }
  }

  // The DOL's bytes, in its block where it filled it: the block goes out with it.
  function takeDol(node) {
    if (node.contents === block && node.usedBytes === block.length) {
      const dol = block;
      block = null;
      return dol.buffer;
    }
    return node.contents.slice(0, node.usedBytes).buffer;
  }

  // A copy of a piece that the tool holds, to hand over.
  const copied = (module, { at, size }) => module.HEAPU8.slice(at, at + size).buffer;

  // The DOL as a zip entry takes it, sent to the zip worker as `ticket`: its
  // CRC-32 and size, and its own pieces deflated; the segments' pieces,
  // deflated once, are the data file's.
  function sendEntry({ module, json }, ticket) {
    if (!zipPort) throw fail(codes['worker-failed'], { reason: 'no zip worker is joined' }, 'batch');
    const { crc, size, area, record } = json('brevanta_entry');
    const entry = { ticket, crc: crc >>> 0, size, area: copied(module, area), record: copied(module, record) };
    zipPort.postMessage({ type: channelMessages.entry, args: entry }, [entry.area, entry.record]);
  }

  // One ROM surveyed at a time: each holds all of its bytes.
  const surveyed = oneAtATime();
  const regionNames = { japan: 'Japan', americas: 'Americas', europe: 'Europe', asia: 'Asia' };
  const shiftJis = new TextDecoder('shift_jis');
  // Of a file larger than any ROM, the header alone is read.
  const headerOnlySize = 1024 * 1024;

  // What the ROM is, from all of its bytes, made ready as the run would get them.
  async function survey(rom, romSize) {
    const loaded = await tool;
    const whole = romSize <= keptSize;
    if (!whole && (rom.entry || kindOf(rom.name) === 'zip')) return { tooLarge: true };
    const read = await romBytes(rom, whole ? keptSize : headerOnlySize);
    const patch = whole ? await patchBytes(rom.patch) : null;
    const romPath = `${romFolder}/surveyed`;
    loaded.module.FS.writeFile(romPath, read.bytes, { canOwn: true });
    let ready;
    try {
      ready = prepare(loaded, romPath, romSize, patch, rom, true);
    } finally {
      loaded.module.FS.unlink(romPath);
    }
    const { facts } = ready;
    const text = (bytes) => shiftJis.decode(new Uint8Array(bytes));
    let patchTold = { applied: true };
    if (ready.patchProblem) patchTold = { problem: patchProblem(rom.patch.name, read.romName, ready.patchProblem).problem };
    else if (!whole) patchTold = { problem: fail(codes['patch-too-large'], { patch: rom.patch?.name }, 'rom').problem };
    return {
      // Beyond the limit only the header is known, and a kind that needs the size is not.
      kind: whole || facts.kind === 'cartridge' ? facts.kind : 'no header',
      domesticName: text(facts.domesticName), overseasName: text(facts.overseasName), serial: text(facts.serial),
      regions: Object.entries(regionNames).filter(([region]) => facts.regions[region]).map(([, shown]) => shown),
      checksum: { stored: facts.storedChecksum, computed: facts.computedChecksum, matches: facts.checksumMatches },
      crc: whole && !ready.patchProblem ? hex8(facts.crc) : null,
      madePlain: ready.madePlain,
      patch: rom.patch ? { name: rom.patch.name, ...patchTold } : null,
    };
  }

  const changed = (dataFile) => {
    if (dataFile !== dataId || !layout) throw fail(codes['data-file-changed'], {}, 'batch');
  };

  return {
    async [calls.data]({ bytes, dataFile }) {
      const loaded = await tool;
      const { FS } = loaded.module;
      block = null;
      if (FS.analyzePath(dataFileName).exists) FS.unlink(dataFileName);
      dataId = dataFile;
      layout = null;
      if (!bytes) return { layout: null };
      // The run only reads it, so the file system may keep these bytes.
      FS.writeFile(dataFileName, new Uint8Array(bytes), { canOwn: true });
      const read = loaded.json('brevanta_read_data_file');
      layout = read;
      blockSize = Math.min(layout.total, maxBlockSize);
      // A first run, kept and deflated, readies the code, a block and the
      // pieces' memory: that should not fall on the first ROM.
      await inTurn(() => {
        for (const deflate of [false, true]) {
          const read = { romName: 'warm-up.md', romSize: warmUpSize, bytes: new Uint8Array(warmUpSize) };
          run(loaded, read, null, {}, 'warm-up.dol', deflate);
          clearWorkFolder(loaded.module);
        }
      });
      return { layout };
    },

    [calls.joinZipWorker]({ port }) {
      zipPort = port;
      return {};
    },

    async [calls.sendSegments]({ dataFile }) {
      const loaded = await tool;
      changed(dataFile);
      const places = loaded.json('brevanta_segments');
      const pieces = Object.fromEntries(Object.entries(places).map(([name, place]) => [name, copied(loaded.module, place)]));
      zipPort.postMessage({ type: channelMessages.segments, args: { dataFile, ...pieces } }, Object.values(pieces));
      return { sizes: Object.fromEntries(Object.entries(places).map(([name, { size }]) => [name, size])) };
    },

    // Reads a lone ROM before it is made; the run only reads its bytes, so
    // they serve every make of it until another is read ahead.
    async [calls.readAhead]({ dataFile, rom }) {
      ahead = null;
      if (dataFile !== dataId || !layout) return {};
      const limit = romLimit(rom);
      const read = await readRom(rom).catch(() => null);
      if (read && !read.problem && dataFile === dataId) ahead = { file: rom.file, limit, read };
      return {};
    },

    [calls.survey]: ({ rom, romSize }) => surveyed(() => survey(rom, romSize)).then((facts) => ({ facts })),

    // The entries of a .7z or .gz, and the bytes of the patches among them,
    // unpacked now: a patch may come after its ROM in a solid archive.
    async [calls.list]({ rom }) {
      const wanted = (entry) => entry.support === 'readable' && isPatchName(entry.name) && entry.size <= keptSize;
      const pass = openPass(rom, wanted);
      const listing = await pass.listing;
      if (listing.problem) {
        await pass.ended.catch(() => {});
        throw passProblem(rom, pass, listing.problem, listing.entries);
      }
      const patches = [];
      const patchEntries = listing.entries.filter(wanted);
      for (const [at, entry] of patchEntries.entries()) {
        // Past the last patch, nothing more is unpacked.
        const got = await pass.take(entry.index, { last: at === patchEntries.length - 1 });
        if (got && !got.fault) patches.push({ index: entry.index, name: entry.name, bytes: got.bytes.buffer });
      }
      const entries = listing.entries.map(({ index, name, size, support, method }) => ({ index, name, size, support, method }));
      return { kind: archiveKind(rom.name), entries, patches, [transferred]: patches.map((patch) => patch.bytes) };
    },

    async [calls.inspect]({ rom }) {
      const found = await (await zipReading()).inspect((start, end) => readRange(rom.file, start, end), rom.name, rom.size);
      if (found.problem) throw fail(found.problem.code, found.problem.params, 'rom');
      return found;
    },

    async [calls.make]({ dataFile, rom, name, as, folder, ticket }) {
      changed(dataFile);
      const readBefore = !rom.entry && ahead?.file === rom.file && ahead.limit === romLimit(rom);
      const read = readBefore ? ahead.read : await readRom(rom);
      const loaded = await tool;
      if (read.problem) throw fail(read.problem.code, read.problem.params, 'rom');
      const patch = await patchBytes(rom.patch);
      return inTurn(async () => {
        changed(dataFile);
        const made = run(loaded, read, patch, rom, name, as === handOver.entry);
        const answer = { created: made.created, lines: made.lines, askForDataFile: made.askForDataFile,
          romName: read.romName, romInArea: Math.min(made.romSize, layout.area), cut: made.romSize > layout.area,
          madePlain: made.madePlain, patched: made.patched, dol: null };
        try {
          if (made.created && as === handOver.entry) {
            if (!made.entry) throw fail(codes['dol-unreadable'], {}, 'batch');
            sendEntry(loaded, ticket);
          }
          if (made.node && as === handOver.dol) answer.dol = takeDol(made.node);
          if (made.node && as === handOver.folder) {
            await saveWhole(folder, name, made.node.contents.subarray(0, made.node.usedBytes));
          }
        } finally {
          clearWorkFolder(loaded.module);
        }
        return { ...answer, [transferred]: answer.dol ? [answer.dol] : [] };
      });
    },
  };
}

serveRole('make', calls, makeRole);
