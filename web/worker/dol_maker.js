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
import { dataFileName, kindOf, largestCartridge } from '../shared/rom_files.js';
import { channelMessages } from '../shared/zip_worker_contract.js';
import { transferred } from '../shared/messages.js';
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

  const tool = inflated(toolBinary).then((wasmBinary) => createBrevanta(startedFrom(wasmBinary))).then((module) => {
    const { MEMFS } = module.FS.filesystems;
    // The in-memory file system would grow the DOL by an eighth at a time,
    // copying it whole each time; it is written into a block of its final
    // size instead. The run writes no other file.
    MEMFS.expandFileStorage = (node, capacity) => {
      const held = node.contents ? node.contents.length : 0;
      if (held >= capacity) return;
      const room = block && node.contents !== block && block.length >= capacity
        ? block : new Uint8Array(Math.max(capacity, 2 * held));
      if (node.usedBytes > 0) room.set(node.contents.subarray(0, node.usedBytes));
      node.contents = room;
    };
    module.FS.mkdir(workFolder);
    module.FS.mkdir(romFolder);
    module.FS.chdir(workFolder);
    const work = module.FS.lookupPath(workFolder).node;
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
      const { input, inputSize, output } = json('brevanta_unpack_begin', ['boolean'], [true]);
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


  // The ROM's first bytes, as many as the run reads: the cartridge area and
  // one more, for the tool to tell a ROM larger than the area.
  async function readRom({ file, name, size }) {
    const limit = layout.area + 1;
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

  // Runs the tool on one ROM: whether it made the DOL, the lines a person needs, and the DOL's node.
  function run({ module, json, lines: { banner, prompt, hint } }, romName, bytes, outputName, deflate) {
    block ??= new Uint8Array(blockSize);
    const romPath = `${romFolder}/${romName}`;
    module.FS.writeFile(romPath, bytes, { canOwn: true });
    const romInArea = Math.min(bytes.length, layout.area);
    unkept = deflate;
    let made;
    try {
      made = json('brevanta_make_dol', ['string', 'string', 'boolean', 'number'], [romPath, outputName, deflate, romInArea]);
    } finally {
      unkept = false;
    }
    module.FS.unlink(romPath);
    const text = module.ccall('brevanta_console_text', 'string', [], []);
    const lines = text.split('\n').slice(0, -1).filter((line) => line !== banner && line !== prompt);
    const dolPath = module.ccall('brevanta_output_name', 'string', [], []);
    const node = made.created && !deflate ? module.FS.lookupPath(dolPath).node : null;
    return { created: made.created, entry: made.entry, lines, askForDataFile: lines.at(-1) === hint, node };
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

  // One ROM surveyed at a time, as the tool holds one survey.
  const surveyed = oneAtATime();
  const regionNames = { japan: 'Japan', americas: 'Americas', europe: 'Europe', asia: 'Asia' };
  const shiftJis = new TextDecoder('shift_jis');

  // Feeds the ROM's bytes to the tool's survey a block at a time, and reads what it found.
  async function survey({ file, name, size }, romSize) {
    const { module, json } = await tool;
    const call = (what, ...args) => module.ccall(what, 'number', args.map(() => 'number'), args);
    const surveyBlock = call('brevanta_survey_begin');
    const surveyBlockSize = call('brevanta_survey_block_size');
    const feed = (bytes) => {
      for (let at = 0; at < bytes.length; at += surveyBlockSize) {
        const part = bytes.subarray(at, at + surveyBlockSize);
        module.HEAPU8.set(part, surveyBlock);
        call('brevanta_survey_add', part.length);
      }
    };
    const whole = romSize <= largestCartridge;
    if (kindOf(name) === 'zip') {
      if (!whole) return { tooLarge: true };
      const unzipped = await (await zipReading()).unzipRom((start, end) => readRange(file, start, end), name, size, 0,
        feed);
      if (unzipped.problem) return { problem: unzipped.problem.words };
    } else {
      for (let at = 0; at < (whole ? size : surveyBlockSize); at += surveyBlockSize) {
        feed(await readRange(file, at, Math.min(size, at + surveyBlockSize)));
      }
    }
    const facts = json('brevanta_survey_facts');
    const text = (bytes) => shiftJis.decode(new Uint8Array(bytes));
    return {
      // Beyond the limit only the header is known, and a kind that needs the size is not.
      kind: whole || facts.kind === 'cartridge' ? facts.kind : 'no header',
      domesticName: text(facts.domesticName), overseasName: text(facts.overseasName), serial: text(facts.serial),
      regions: Object.entries(regionNames).filter(([region]) => facts.regions[region]).map(([, shown]) => shown),
      checksum: { stored: facts.storedChecksum, computed: facts.computedChecksum, matches: facts.checksumMatches },
      crc: whole ? (facts.crc >>> 0).toString(16).padStart(8, '0') : null,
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
          run(loaded, 'warm-up.md', new Uint8Array(warmUpSize), 'warm-up.dol', deflate);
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
      const limit = layout.area + 1;
      const read = await readRom(rom).catch(() => null);
      if (read && !read.problem && dataFile === dataId) ahead = { file: rom.file, limit, read };
      return {};
    },

    [calls.survey]: ({ rom, romSize }) => surveyed(() => survey(rom, romSize)).then((facts) => ({ facts })),

    async [calls.inspect]({ rom }) {
      const found = await (await zipReading()).inspect((start, end) => readRange(rom.file, start, end), rom.name, rom.size);
      if (found.problem) throw fail(found.problem.code, found.problem.params, 'rom');
      return found;
    },

    async [calls.make]({ dataFile, rom, name, as, folder, ticket }) {
      changed(dataFile);
      const readBefore = ahead?.file === rom.file && ahead.limit === layout.area + 1;
      const read = readBefore ? ahead.read : await readRom(rom);
      const loaded = await tool;
      if (read.problem) throw fail(read.problem.code, read.problem.params, 'rom');
      return inTurn(async () => {
        changed(dataFile);
        const made = run(loaded, read.romName, read.bytes, name, as === handOver.entry);
        const answer = { created: made.created, lines: made.lines, askForDataFile: made.askForDataFile,
          romName: read.romName, romInArea: Math.min(read.bytes.length, layout.area),
          cut: read.bytes.length > layout.area, dol: null };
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
