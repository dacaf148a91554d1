// The worker that makes DOLs: the tool, compiled to WebAssembly (tool.js),
// holding the chosen data file, makes each DOL by one call. A DOL goes out
// as the delivery asks: as a Blob for its own download, written into a
// folder from here, or for a zip as its own deflated pieces, sent from here
// to the zip worker over a channel of their own (the data file's segments
// are deflated once). So a DOL bound for a folder or a zip never crosses to
// the page.

import { dolMakerCalls as calls, handOver } from '../shared/dol_maker_contract.js';
import { transferred } from '../shared/worker_calls.js';
import { fail, problem, problemOf } from '../shared/problems.js';
import { dataFileName } from '../shared/rom_files.js';
import { channelMessages } from '../shared/zip_worker_contract.js';
import { archivePasses } from './archive_passes.js';
import { entryHandover } from './entry_handover.js';
import { saveWhole } from './folder_writer.js';
import { serveRole } from './message_loop.js';
import { romReads } from './rom_reads.js';
import { startTool } from './tool.js';
import { dolOfViews, isWholeDol, toldBy } from './whole_dol.js';

// Of a file larger than any ROM, the header alone is read for its facts.
const headerOnlySize = 1024 * 1024;
// Chosen files whose first bytes are read at once, to tell what they are.
const classifiedAtOnce = 8;
// What an archive's entry may be besides a ROM, once its own bytes are seen.
const packedRoles = new Set(['archive', 'packed', 'volume']);
// A small ROM made once when the data file comes, so that the first DOL does not compile the code.
const warmUpSize = 64 * 1024;

const hex8 = (value) => (value >>> 0).toString(16).padStart(8, '0');
const regionNames = ['japan', 'americas', 'europe', 'asia'];

// Why a file chosen as the data file makes no DOL, as the tool tells it:
// plainly another kind of file, or how its DOLs would end; or null.
function dataFileProblem({ kind, code }, name) {
  if (kind !== 'data-file') return problem(kind, { file: name, dataFile: dataFileName }, 'batch');
  return code === 'made' ? null : problem(code, { dataFile: name }, 'batch');
}

// What the tool says a ROM is (tool.js's survey or a make's facts), as a row shows it.
function factsOf(facts, { whole = true, patch = null, patchTold = { applied: true } } = {}) {
  return {
    // Beyond the largest ROM only the header is known, and a kind that needs the size is not.
    kind: whole || facts.kind === 'cartridge' ? facts.kind : 'no-header',
    domesticName: facts.domesticName, overseasName: facts.overseasName, serial: facts.serial,
    regions: regionNames.filter((region) => facts[region] === 1),
    checksum: { stored: facts.storedChecksum, computed: facts.computedChecksum, matches: facts.checksumMatches === 1 },
    crc: whole && !facts.patchRefused ? hex8(facts.crc) : null,
    madePlain: facts.madePlain === 'none' ? null : facts.madePlain,
    patch: patch ? { name: patch.name, ...patchTold } : null,
  };
}

function makeRole({ readRange }) {
  // An entry of a solid block that this maker reads, for another one; set once the tool has started.
  let entryOf = null;
  const handover = entryHandover((rom) => entryOf(rom));
  const started = startTool().then((tool) => {
    const passes = archivePasses({ readRange, tool });
    entryOf = (rom) => passes.entry(rom);
    return { tool, passes, reads: romReads({ readRange, passes, tool, fromReader: handover.fromReader }) };
  }, (error) => {
    throw fail('tool-failed', { reason: error?.message ?? String(error) }, 'batch');
  });
  started.catch(() => {});

  let held = null; // the data file: { id, name, file: its handle, facts, blobs }
  // A lone ROM, read before the click: { file, limit, read }. Reading a few
  // MiB from a chosen file takes longer than making its DOL.
  let ahead = null;
  let zipPort = null; // the channel to the zip worker

  const holding = (dataFile) => {
    if (!held || held.id !== dataFile) throw fail('data-file-changed', {}, 'batch');
    return held;
  };

  // The problem of a DOL that the tool did not make, in the page's words.
  function notMade(made, read, name) {
    if (made.patchRefused) {
      const told = made.patchRefused;
      return fail(told.code, { patch: read.patchName, rom: read.romName, at: told.at,
        expected: hex8(told.expectedCrc), actual: hex8(told.actualCrc) }, 'rom');
    }
    return fail(made.outcome.code, { file: read.romName, dataFile: held.name, dol: name }, 'rom');
  }

  // An archive's entry whose own bytes show an archive, not a ROM, is told so.
  function checkEntry(tool, rom, read) {
    if (!rom.entry) return;
    const { role } = tool.classify(read.bytes.subarray(0, tool.limits.examined), { size: read.romSize, name: rom.entry.name });
    if (packedRoles.has(role)) throw fail('archive-holds-archive', { archive: rom.name, entry: rom.entry.name }, 'rom');
  }

  // The ROM's bytes and its patch's, read ahead or now.
  async function readFor(rom) {
    const { reads, tool } = await started;
    const readBefore = !rom.entry && ahead?.file === rom.file && ahead.limit === reads.needed(rom);
    const read = readBefore ? ahead.read : await reads.rom(rom);
    checkEntry(tool, rom, read);
    return { ...read, patch: await reads.patch(rom.patch), patchName: rom.patch?.name };
  }

  // The DOL made as views, as a Blob for its own download: what is the same
  // in every DOL of the data file (its segments, the filler) goes in by a
  // Blob of its own, made for the first such DOL, so that only the ROM's
  // bytes and the record are copied for each. The filler's bytes only grow:
  // a smaller filler is a slice of the larger.
  function blobOf(views) {
    const shared = ({ source, at, size, value, bytes }) => {
      const key = source === 'filler' ? 'filler' : `${at}:${size}`;
      let kept = held.blobs.get(key);
      if (!kept || kept.value !== value || kept.size < size) {
        kept = { value, size, blob: new Blob([bytes ?? new Uint8Array(size).fill(value)]) };
        held.blobs.set(key, kept);
      }
      return kept.size === size ? kept.blob : kept.blob.slice(0, size);
    };
    return new Blob(views.map((view) => (view.source === 'data-file' || view.source === 'filler' ? shared(view) : view.bytes)),
      { type: 'application/octet-stream' });
  }

  // A DOL bound for a folder is copied into a block of its own, used again
  // for the next once written: a Blob for each would keep its bytes until
  // the worker's garbage is collected, which counts them as next to nothing.
  // Two are written at once at most, the next DOL waiting for a block.
  const blocksAtOnce = 1;
  const freeBlocks = [];
  const blockWaits = [];
  let blocksOut = 0;
  async function takeBlock() {
    while (blocksOut >= blocksAtOnce) await new Promise((resolve) => blockWaits.push(resolve));
    blocksOut += 1;
    let block = null;
    return {
      // The DOL's views copied into the block.
      into(views) {
        const size = views.reduce((sum, view) => sum + view.size, 0);
        block = freeBlocks.pop() ?? null;
        if (block?.length !== size) block = new Uint8Array(size);
        let at = 0;
        for (const view of views) {
          if (view.bytes) block.set(view.bytes, at);
          else block.fill(view.value, at, at + view.size);
          at += view.size;
        }
        return block;
      },
      give() {
        if (block) freeBlocks.push(block);
        blocksOut -= 1;
        blockWaits.shift()?.();
      },
    };
  }

  // One DOL of `read` (readFor's), by the held data file; an archive's
  // entry, read whole, tells what its ROM is too (its row knew only its listing).
  const make = (read, rom, deflated) => held.file.make(read.bytes, { size: read.romSize, patch: read.patch,
    asIs: rom.plain === false, deflated, facts: Boolean(rom.entry), name: rom.entry?.name ?? rom.name });

  // The DOL of `rom` made of the data file `dataFile`, read first: { read,
  // made }. Its views are to be used before the module's next call.
  async function madeOf(dataFile, rom, deflated) {
    let read = await readFor(rom);
    holding(dataFile); // the data file may have changed while the ROM was read
    let made = make(read, rom, deflated);
    if (made.outcome.wantsWhole === 1) {
      const { tool, reads } = await started;
      read = { ...read, ...(await reads.start(rom, tool.limits.largestKept)) };
      holding(dataFile);
      made = make(read, rom, deflated);
    }
    return { read, made };
  }

  // One DOL made and handed over as `as` says (dol_maker_contract.js's make);
  // into a folder from the block `taken`.
  async function makeInto(dataFile, { rom, name, as, folder, ticket }, taken) {
    const { read, made } = await madeOf(dataFile, rom, as === handOver.entry);
    if (made.outcome.code !== 'made' || made.patchRefused) throw notMade(made, read, name);
    const answer = { romName: read.romName, romInArea: made.outcome.romInArea, cut: made.outcome.romLargerThanArea === 1,
      madePlain: made.outcome.madePlain === 'none' ? null : made.outcome.madePlain, patched: made.outcome.patched === 1,
      facts: made.facts ? factsOf(made.facts, { patch: rom.patch }) : null, dol: null };
    if (as === handOver.entry) {
      if (!zipPort) throw fail('zip-worker-unjoined', {}, 'batch');
      if (!made.entry) throw fail('dol-unwritable', { dol: name }, 'rom');
      zipPort.postMessage({ type: channelMessages.entry, args: { ticket, ...made.entry } }, [made.entry.area, made.entry.record]);
      return answer;
    }
    // The views go before the next call into the tool: a block or a Blob holds their bytes.
    if (as === handOver.dol) {
      answer.dol = blobOf(made.views);
      return answer;
    }
    await saveWhole(folder, name, taken.into(made.views));
    return answer;
  }

  return {
    async [calls.data]({ bytes, dataFile, name }) {
      const { tool } = await started;
      held?.file.close();
      held = null;
      ahead = null;
      if (!bytes) return { layout: null };
      const file = tool.openDataFile(new Uint8Array(bytes));
      held = { id: dataFile, name, file, facts: file.facts, blobs: new Map() };
      // A first DOL of each kind readies the code and the memory that they take.
      for (const deflated of [false, true]) file.make(new Uint8Array(warmUpSize), { size: warmUpSize, deflated });
      const { facts } = file;
      return {
        layout: file.layout,
        facts: { code: facts.code, headerRead: facts.headerRead === 1,
          versions: { emulator: `${facts.emulatorMajor}.${facts.emulatorMinor}`, port: `${facts.portMajor}.${facts.portMinor}` } },
        problem: dataFileProblem(facts, name),
      };
    },

    [calls.joinZipWorker]({ port }) {
      zipPort = port;
      return {};
    },

    [calls.sendSegments]({ dataFile }) {
      if (!zipPort) throw fail('zip-worker-unjoined', {}, 'batch');
      const pieces = holding(dataFile).file.segments();
      // Their sizes are told before their bytes go: a buffer handed over holds nothing here.
      const sizes = Object.fromEntries(Object.entries(pieces).map(([piece, bytes]) => [piece, bytes.length]));
      const buffers = Object.fromEntries(Object.entries(pieces).map(([piece, bytes]) => [piece, bytes.buffer]));
      zipPort.postMessage({ type: channelMessages.segments, args: { dataFile, ...buffers } }, Object.values(buffers));
      return { sizes };
    },

    // Reads a lone ROM before it is made; its bytes serve every make of it
    // until another is read ahead. A lone ROM's DOL goes to its own
    // download: the Blobs of what it shares with every DOL are made now.
    async [calls.readAhead]({ dataFile, rom }) {
      ahead = null;
      if (held?.id !== dataFile) return {};
      const { reads } = await started;
      const limit = reads.needed(rom);
      const read = await reads.rom(rom).catch(() => null);
      if (!read || held?.id !== dataFile) return {};
      ahead = { file: rom.file, limit, read };
      const made = make({ ...read, patch: null }, { plain: false }, false);
      if (made.outcome.code === 'made') blobOf(made.views);
      return {};
    },

    // What the ROM is, from all of its bytes, made ready as its DOL would get
    // them; of an archive's entry, from its first bytes alone (its DOL's
    // making tells the rest: it is unpacked once, for its DOL).
    async [calls.survey]({ rom, romSize }) {
      const { tool, reads } = await started;
      const whole = !rom.entry && romSize <= tool.limits.largestKept;
      if (rom.entry) {
        const read = await reads.entryStart(rom, tool.limits.examined);
        checkEntry(tool, rom, read);
        const facts = tool.survey(read.bytes, { size: read.romSize, asIs: true, name: rom.entry.name });
        return { facts: { ...factsOf(facts), crc: null, later: true } };
      }
      const read = await reads.start(rom, whole ? tool.limits.largestKept : headerOnlySize);
      const patch = whole ? await reads.patch(rom.patch) : null;
      const facts = tool.survey(read.bytes, { size: romSize, patch, asIs: rom.plain === false, name: rom.name });
      let patchTold = { applied: true };
      if (facts.patchRefused) patchTold = { problem: notMade({ patchRefused: facts.patchRefused }, { ...read, patchName: rom.patch?.name }).problem };
      else if (!whole) patchTold = { problem: problem('patch-too-large', { patch: rom.patch?.name }) };
      return { facts: factsOf(facts, { whole, patch: rom.patch, patchTold }) };
    },

    // What each chosen file is, by its first bytes, size and name: { kinds: [{ kind, role }] }.
    async [calls.classify]({ files }) {
      const { tool } = await started;
      const kinds = new Array(files.length);
      let next = 0;
      const reader = async () => {
        for (let index = next++; index < files.length; index = next++) {
          const { file, name, size } = files[index];
          try {
            const first = size === 0 ? new Uint8Array(0) : await readRange(file, 0, Math.min(size, tool.limits.examined));
            kinds[index] = tool.classify(first, { size, name });
          } catch (error) {
            kinds[index] = { problem: problemOf(error, 'rom') };
          }
        }
      };
      await Promise.all(Array.from({ length: classifiedAtOnce }, reader));
      return { kinds, largestCartridge: tool.limits.largestCartridge };
    },

    [calls.meet]: (args) => {
      handover.meet(args);
      return {};
    },

    async [calls.list]({ rom }) {
      const { passes, tool } = await started;
      const listing = await passes.list(rom);
      return { ...listing, romEndings: tool.names.romEndings, [transferred]: listing.patches.map((patch) => patch.bytes) };
    },

    // Whether `file` (in a folder) is the whole DOL that `rom` makes with the data file.
    async [calls.dolInFolder]({ dataFile, rom, file }) {
      holding(dataFile);
      if (file.size !== held.file.layout.total) return { whole: false };
      const { made } = await madeOf(dataFile, rom, false);
      if (made.outcome.code !== 'made' || made.patchRefused) return { whole: false };
      // Told before the module's next call: its views are of its memory.
      return { whole: await isWholeDol(file, toldBy(dolOfViews(made.views))) };
    },

    async [calls.make]({ dataFile, rom, name, as, folder, ticket }) {
      holding(dataFile);
      const taken = as === handOver.folder ? await takeBlock() : null;
      try {
        return await makeInto(dataFile, { rom, name, as, folder, ticket }, taken);
      } finally {
        taken?.give();
      }
    },
  };
}

serveRole('make', calls, makeRole);
