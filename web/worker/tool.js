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
import { fail } from '../shared/problems.js';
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
    inflater: recordReader('inflater', { status: 'inflated' }),
  };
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

  return {
    limits,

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
        make(rom, { size, patch = null, asIs = false, deflated = false }) {
          const count = romBuffer.put(rom);
          const made = read.made(api('make')(handle, romBuffer.handle, count, size, ...patchIn(patch), asIs, deflated));
          const views = Array.from({ length: made.viewCount }, (_, index) => {
            const { piece, source, at, size, value } = read.view(made.viewsAt + index * viewFields * doubleSize);
            return { piece, source, at, size, value, bytes: source === 'filler' ? null : bytesOf(at, size) };
          });
          const piece = (at, pieceSize) => bytesOf(at, pieceSize).slice().buffer;
          return {
            outcome: made,
            patchRefused: refusal(made),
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
    survey(rom, { size, patch = null, asIs = false }) {
      const count = romBuffer.put(rom);
      const facts = read.facts(api('survey')(surveyor, romBuffer.handle, count, size, ...patchIn(patch), asIs));
      return {
        ...facts,
        crc: facts.crc >>> 0,
        domesticName: text(facts.domesticNameAt, facts.domesticNameSize),
        overseasName: text(facts.overseasNameAt, facts.overseasNameSize),
        serial: text(facts.serialAt, facts.serialSize),
        patchRefused: refusal(facts),
      };
    },

    // An inflater of raw deflate streams, one entry at a time: begin(), then
    // push(chunk, last), which gives the pieces that `chunk` inflates to
    // (copied out), and throws on a damaged stream, on bytes after its end, and, given the `last` chunk, on a
    // stream that does not end there.
    inflater() {
      const handle = api('inflater_open')();
      let told = null;
      return {
        begin() {
          told = read.inflater(api('inflater_begin')(handle));
        },
        push(chunk, last) {
          const pieces = [];
          const { inputAt, inputRoom } = told;
          for (let at = 0; at < chunk.length || at === 0; at += inputRoom) {
            const part = chunk.subarray(at, at + inputRoom);
            module.HEAPU8.set(part, inputAt);
            told = read.inflater(api('inflate')(handle, part.length));
            for (;;) {
              if (told.status === 'damaged') throw fail('deflate-damaged');
              if (told.status === 'bytes-after-end') throw fail('deflate-bytes-after-end');
              if (told.produced > 0) pieces.push(bytesOf(told.outputAt, told.produced).slice());
              if (told.produced < told.outputRoom || told.status === 'ended') break;
              told = read.inflater(api('inflate')(handle, -1));
            }
            if (chunk.length === 0) break;
          }
          if (last && told.status !== 'ended') throw fail('deflate-stream-short');
          return pieces;
        },
        close: () => api('inflater_close')(handle),
      };
    },
  };
}
