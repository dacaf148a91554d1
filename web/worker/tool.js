// The tool, compiled to WebAssembly, behind its small C API over byte spans
// (wasm/tool_api.cpp): bytes put into buffers that the tool owns, one call,
// and its answer read as a record of numbers named by the tool itself. The
// tool's limits and the names of its enums are asked for once, here; a DOL
// of a data file is made by one call (make).
//
//   const tool = await startTool();
//   const dataFile = tool.openDataFile(bytes);   // { facts, layout, segments(), make(), close() }
//   const made = dataFile.make(rom, { size, patch, asIs, deflated });

import createBrevanta from 'wasm:brevanta';
import toolBinary from 'wasm-binary:brevanta';
import { inflated, startedFrom } from './wasm_binary.js';

const camel = (name) => name.replace(/_(\w)/gu, (_, letter) => letter.toUpperCase());
const doubleSize = 8;

export async function startTool() {
  const module = await createBrevanta(startedFrom(await inflated(toolBinary)));
  const api = (name) => module[`_brevanta_${name}`];
  const names = (what) => module.ccall('brevanta_names', 'string', ['string'], [what]).split(',').slice(0, -1);

  // A record at `at`: its fields by the tool's names, enums by theirs.
  const recordReader = (what, enums = {}) => {
    const fields = names(what).map((name) => [camel(name), enums[name] ? names(enums[name]) : null]);
    return (at) => {
      if (at % doubleSize !== 0) throw new Error(`the tool's ${what} record is not aligned`);
      const heap = module.HEAPF64;
      const first = at / doubleSize;
      return Object.fromEntries(fields.map(([name, values], index) => {
        const value = heap[first + index];
        return [name, values ? values[value] ?? null : value];
      }));
    };
  };
  const outcomeNames = { code: 'outcome', step: 'step', made_plain: 'copier_layout', patch_fault: 'patch_fault' };
  const read = {
    limits: recordReader('limits'),
    bytes: recordReader('bytes'),
    dataFile: recordReader('data_file', { ...outcomeNames, kind: 'data_file_kind' }),
    segments: recordReader('segments'),
    made: recordReader('made', outcomeNames),
    facts: recordReader('facts', { ...outcomeNames, kind: 'rom_kind' }),
    view: recordReader('view', { piece: 'piece', source: 'view_source' }),
    classified: recordReader('classified', { kind: 'file_kind', role: 'chosen_role' }),
  };
  const kindNumbers = Object.fromEntries(names('file_kind').map((name, number) => [name, number]));
  const limits = read.limits(api('limits')());
  const viewFields = names('view').length;
  const bytesOf = (at, size) => module.HEAPU8.subarray(at, at + size);

  // A buffer of the tool's own that the page's bytes are put into for a call.
  const buffer = () => {
    const handle = api('bytes_open')();
    let room = read.bytes(api('bytes_room')(handle, 0));
    return {
      handle,
      put(bytes) {
        if (room.room < bytes.length) room = read.bytes(api('bytes_room')(handle, bytes.length));
        module.HEAPU8.set(bytes, room.at);
        return bytes.length;
      },
    };
  };
  const romBuffer = buffer();
  const patchBuffer = buffer();
  // The patch's bytes put in, or none: a null handle.
  const patchIn = (patch) => (patch ? [patchBuffer.handle, patchBuffer.put(patch)] : [0, 0]);

  // The problem of a patch refused, as the tool tells it.
  const refusal = (told) => (told.patchFault === null ? null : {
    code: told.patchFault, at: told.patchAt, expectedCrc: told.expectedCrc >>> 0, actualCrc: told.actualCrc >>> 0,
  });

  const surveyor = api('surveyor_open')();
  const shiftJis = new TextDecoder('shift_jis');
  const text = (at, size) => shiftJis.decode(bytesOf(at, size));
  // A name put in for a call, as its UTF-8 bytes in a buffer of the tool's own.
  const nameBuffer = buffer();
  const utf8 = new TextEncoder();
  const nameIn = (name) => [nameBuffer.handle, nameBuffer.put(utf8.encode(name))];
  // A survey's record, its texts read out.
  const factsOf = (at) => {
    const facts = read.facts(at);
    return {
      ...facts,
      crc: facts.crc >>> 0,
      domesticName: text(facts.domesticNameAt, facts.domesticNameSize),
      overseasName: text(facts.overseasNameAt, facts.overseasNameSize),
      serial: text(facts.serialAt, facts.serialSize),
      patchRefused: refusal(facts),
    };
  };

  return {
    limits,
    // The intake's names: the endings of ROMs' names.
    names: { romEndings: names('rom_endings') },
    // The tool's number for a file kind's name (classify's), as the intake takes it.
    kindNumber: (kind) => kindNumbers[kind],

    // What a chosen file is, from its first bytes (as many as limits.examined)
    // and its size and name: { kind, role } (src/intake/chosen_file.hpp).
    classify(first, { size, name }) {
      const count = romBuffer.put(first);
      return read.classified(api('classify')(romBuffer.handle, count, size, ...nameIn(name)));
    },

    // The data file `bytes`: a handle that holds it for every DOL made of it.
    openDataFile(bytes) {
      const taken = buffer();
      const handle = api('data_file_open')(taken.handle, taken.put(bytes));
      api('bytes_close')(taken.handle);
      const facts = read.dataFile(api('data_file_facts')(handle));
      const { head, cartridgeArea: area, middle, cartridgeRecord: record, tail, total } = facts;
      return {
        facts,
        layout: { head, area, middle, record, tail, total },
        // The segments deflated once, copied out for the zip worker.
        segments() {
          const told = read.segments(api('data_file_segments')(handle));
          return Object.fromEntries(['head', 'middle', 'tail'].map((piece) =>
            [piece, bytesOf(told[`${piece}At`], told[`${piece}Size`]).slice()]));
        },
        // One DOL of the first bytes of a ROM (`rom`, of a file of `size`
        // bytes), patched by `patch` (bytes, or null), made plain unless
        // `asIs`. Gives the outcome, what the steps did, and the DOL: `views`
        // of its bytes in order ({ piece, source, at, size, value, bytes },
        // valid until the module's next call; `source` 'data-file' or
        // 'filler' for bytes the same in every DOL of the data file, the
        // filler being `size` bytes of `value`, with no `bytes`), or with
        // `deflated` its own deflated pieces (copied out) and its CRC-32.
        make(rom, { size, patch = null, asIs = false, deflated = false, facts = false, name = '' }) {
          const count = romBuffer.put(rom);
          const made = read.made(api('make')(handle, romBuffer.handle, count, size, ...patchIn(patch), asIs, deflated,
            facts, ...nameIn(name)));
          const views = Array.from({ length: made.viewCount }, (_, index) => {
            const { piece, source, at, size, value } = read.view(made.viewsAt + index * viewFields * doubleSize);
            return { piece, source, at, size, value, bytes: source === 'filler' ? null : bytesOf(at, size) };
          });
          const piece = (at, pieceSize) => bytesOf(at, pieceSize).slice().buffer;
          return {
            outcome: made,
            patchRefused: refusal(made),
            facts: made.factsAt ? factsOf(made.factsAt) : null,
            views,
            entry: deflated && made.areaSize > 0 ? { crc: made.crc >>> 0, size: made.size,
              area: piece(made.areaAt, made.areaSize), record: piece(made.recordAt, made.recordSize) } : null,
          };
        },
        close: () => api('data_file_close')(handle),
      };
    },

    // What a ROM is (its first bytes `rom` of a file of `size` bytes), made
    // ready as its DOL would get it: made plain unless `asIs`, patched by `patch`.
    survey(rom, { size, patch = null, asIs = false, name = '' }) {
      const count = romBuffer.put(rom);
      return factsOf(api('survey')(surveyor, romBuffer.handle, count, size, ...patchIn(patch), asIs, ...nameIn(name)));
    },
  };
}
