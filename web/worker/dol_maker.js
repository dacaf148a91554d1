// The worker that makes DOLs: the tool, compiled to WebAssembly, run on one
// ROM at a time. A DOL goes out whole for its own download; into a folder,
// it is written from here; for a zip, it goes out as the pieces of a zip
// entry that it adds to the data file's segments, deflated in the same
// memory. So a DOL bound for a folder or a zip never crosses to the page.

import createBrevanta from 'brevanta-wasm';
import { dataFileName, kindOf } from '../shared/rom_files.js';
import { saveWhole } from './folder_writer.js';
import { serveRole } from './message_loop.js';
import { inspect, unzipRom } from './zip_reader.js';

function makeRole({ readRange }) {
  const workFolder = '/work'; // the run's working directory: it holds brevanta.bin
  const romFolder = '/roms';
  // A header may claim more than any file holds: past this, the DOL grows as it is written.
  const maxBlockSize = 64 * 1024 * 1024;
  const exitCreated = 0;
  const warmUpSize = 64 * 1024;

  const tool = createBrevanta().then((module) => {
    // The in-memory file system would grow the DOL by an eighth at a time,
    // copying it whole each time; it is written into a block of its final
    // size instead. The run writes no other file.
    module.FS.filesystems.MEMFS.expandFileStorage = (node, capacity) => {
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
    const line = (which) => module.UTF8ToString(module.ccall('brevanta_line', 'number', ['number'], [which]));
    return { module, banner: line(0), prompt: line(1), hint: line(2) };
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

  // The ROM's first bytes, as many as the run reads: the cartridge area and
  // one more, for the tool to tell a ROM larger than the area.
  async function readRom({ file, name, size }) {
    const limit = layout.area + 1;
    if (kindOf(name) === 'zip') {
      return unzipRom((start, end) => readRange(file, start, end), name, size, limit);
    }
    try {
      return { romName: name, romSize: size, bytes: await readRange(file, 0, Math.min(size, limit)) };
    } catch (error) {
      // A file changed since it was chosen is told in the page's own words.
      return { problem: error.name === 'ChangedError' ? error.message : `${name} could not be read: ${error.message}` };
    }
  }

  // Runs the tool on one ROM: the status, the lines a person needs, and the DOL's node.
  function run({ module, banner, prompt, hint }, romName, bytes, outputName) {
    block ??= new Uint8Array(blockSize);
    const romPath = `${romFolder}/${romName}`;
    module.FS.writeFile(romPath, bytes, { canOwn: true });
    const status = module.ccall('brevanta_make_dol', 'number', ['string', 'string'], [romPath, outputName]);
    module.FS.unlink(romPath);
    const text = module.UTF8ToString(module.ccall('brevanta_console_text', 'number', [], []));
    const lines = text.split('\n').slice(0, -1).filter((line) => line !== banner && line !== prompt);
    const dolPath = module.UTF8ToString(module.ccall('brevanta_output_name', 'number', [], []));
    const node = status === exitCreated ? module.FS.lookupPath(dolPath).node : null;
    return { status, lines, askForDataFile: lines.at(-1) === hint, node };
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

  // A copy of what the tool holds at `pointer`, to hand over.
  const copied = (module, pointer, size) => module.HEAPU8.slice(pointer, pointer + size).buffer;
  const piece = (module, index) => copied(module,
    module.ccall('brevanta_piece_data', 'number', ['number'], [index]),
    module.ccall('brevanta_piece_size', 'number', ['number'], [index]));
  const [areaPiece, recordPiece] = [1, 3];
  const segmentPieces = { head: 0, middle: 2, tail: 4 };

  // The DOL as a zip entry takes it: its CRC-32 and size, and its own pieces
  // deflated; the segments' pieces, deflated once, are the data file's.
  function entryOf(module, romInArea) {
    if (!module.ccall('brevanta_deflate_dol', 'boolean', ['number'], [romInArea])) {
      throw new Error('the DOL could not be read back');
    }
    return { crc: module.ccall('brevanta_entry_crc', 'number', [], []), size: layout.total,
      area: piece(module, areaPiece), record: piece(module, recordPiece) };
  }

  // One ROM surveyed at a time, as the tool holds one survey.
  const surveyed = oneAtATime();
  const romKinds = ['cartridge', 'too short', 'copier header', 'no header'];
  const regionNames = ['Japan', 'Americas', 'Europe', 'Asia'];
  const shiftJis = new TextDecoder('shift_jis');

  // No Genesis/Megadrive cartridge is larger: a larger file (a CD image, say)
  // is not read through, only its start is looked at.
  const surveyLimit = 16 * 1024 * 1024;

  // Feeds the ROM's bytes to the tool's survey a block at a time, and reads what it found.
  async function survey({ file, name, size }, romSize) {
    const { module } = await tool;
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
    const whole = romSize <= surveyLimit;
    if (kindOf(name) === 'zip') {
      if (!whole) return { tooLarge: true };
      const unzipped = await unzipRom((start, end) => readRange(file, start, end), name, size, 0, feed);
      if (unzipped.problem) return { problem: unzipped.problem };
    } else {
      for (let at = 0; at < (whole ? size : surveyBlockSize); at += surveyBlockSize) {
        feed(await readRange(file, at, Math.min(size, at + surveyBlockSize)));
      }
    }
    const number = (which) => call('brevanta_survey_number', which);
    const text = (which) => shiftJis.decode(module.HEAPU8.subarray(call('brevanta_survey_text', which),
      call('brevanta_survey_text', which) + call('brevanta_survey_text_size', which)));
    const regions = number(1);
    return {
      // Beyond the limit only the header is known, and a kind that needs the size is not.
      kind: whole || number(0) === 0 ? romKinds[number(0)] : 'no header', domesticName: text(0), overseasName: text(1), serial: text(2),
      regions: regionNames.filter((_, bit) => regions & (1 << bit)),
      checksum: { stored: number(2), computed: number(3), matches: number(4) === 1 },
      crc: whole ? number(5).toString(16).padStart(8, '0') : null,
    };
  }

  const nothingOut = { dol: null, entry: null, refused: null };

  return {
    // The data file, or none: every DOL after it is made with it.
    async data({ bytes, dataFile }) {
      const loaded = await tool;
      const { FS } = loaded.module;
      block = null;
      if (FS.analyzePath(dataFileName).exists) FS.unlink(dataFileName);
      dataId = dataFile;
      layout = null;
      if (!bytes) return { layout: null };
      // The run only reads it, so the file system may keep these bytes.
      FS.writeFile(dataFileName, new Uint8Array(bytes), { canOwn: true });
      const total = loaded.module.ccall('brevanta_read_data_file', 'number', [], []);
      const pieceSize = (index) => loaded.module.ccall('brevanta_dol_piece', 'number', ['number'], [index]);
      layout = { head: pieceSize(0), area: pieceSize(1), middle: pieceSize(2), record: pieceSize(3),
        tail: pieceSize(4), total };
      blockSize = Math.min(total, maxBlockSize);
      // A first run, and its deflating, ready the code, a block and the
      // pieces' memory: that should not fall on the first ROM.
      await inTurn(() => {
        if (run(loaded, 'warm-up.md', new Uint8Array(warmUpSize), 'warm-up.dol').node) entryOf(loaded.module, warmUpSize);
        clearWorkFolder(loaded.module);
      });
      return { layout };
    },

    // The data file's segments, deflated, for the zip worker.
    async segments({ dataFile }) {
      const { module } = await tool;
      if (dataFile !== dataId) throw new Error('the data file changed');
      const pieces = Object.fromEntries(Object.entries(segmentPieces).map(([name, index]) => [name, piece(module, index)]));
      return { ...pieces, transfer: Object.values(pieces) };
    },

    // Reads a lone ROM before it is made; the run only reads its bytes, so
    // they serve every make of it until another is read ahead.
    async readAhead({ dataFile, rom }) {
      ahead = null;
      if (dataFile !== dataId || !layout) return {};
      const limit = layout.area + 1;
      const read = await readRom(rom);
      if (!read.problem && dataFile === dataId) ahead = { file: rom.file, limit, read };
      return {};
    },

    // What a ROM is, from all of its bytes: its header, its checksum, its CRC-32.
    survey: ({ rom, romSize }) => surveyed(() => survey(rom, romSize)),

    // A zip's ROM, by name and size, nothing unpacked.
    inspect: ({ rom }) => inspect((start, end) => readRange(rom.file, start, end), rom.name, rom.size),

    // One DOL: `as` 'dol' gives it whole, 'entry' deflated; 'folder' writes
    // it into `folder` (a directory handle), or says why not (`refused`).
    async make({ dataFile, rom, name, as, folder }) {
      const changed = () => {
        if (dataFile !== dataId || !layout) throw new Error('the data file changed while the DOL was being made');
      };
      changed();
      const readBefore = ahead?.file === rom.file && ahead.limit === layout.area + 1;
      const read = readBefore ? ahead.read : await readRom(rom);
      const loaded = await tool;
      if (read.problem) {
        return { status: 1, lines: [read.problem], askForDataFile: false, romName: rom.name, romInArea: 0, cut: false,
          ...nothingOut };
      }
      return inTurn(async () => {
        changed();
        const made = run(loaded, read.romName, read.bytes, name);
        const answer = { status: made.status, lines: made.lines, askForDataFile: made.askForDataFile,
          romName: read.romName, romInArea: Math.min(read.bytes.length, layout.area),
          cut: read.bytes.length > layout.area, ...nothingOut };
        try {
          if (made.node && as === 'dol') answer.dol = takeDol(made.node);
          if (made.node && as === 'entry') answer.entry = entryOf(loaded.module, answer.romInArea);
          if (made.node && as === 'folder') answer.refused = await saveWhole(folder, name, made.node.contents.subarray(0, made.node.usedBytes));
        } finally {
          clearWorkFolder(loaded.module);
        }
        const transfer = answer.dol ? [answer.dol] : [answer.entry?.area, answer.entry?.record].filter(Boolean);
        return { ...answer, transfer };
      });
    },
  };
}

serveRole(makeRole);
