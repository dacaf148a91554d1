// A .7z or .gz passed through by the archive readers' module: its listing,
// then its entries' bytes, in the archive's order, each taken by the maker
// as it needs it. The module waits at each entry until that entry is taken
// (or passed over for a later one), so a solid archive is unpacked once for
// a round of its ROMs, while one entry's bytes at most wait beside the next
// one being unpacked. A pass asked for an entry behind it is ended, and a
// new one begins: each pass has a module instance of its own, which goes
// with everything it held.

import createArchiveReader from 'wasm:brevanta-archive';
import readerBinary from 'wasm-binary:brevanta-archive';
import { inflated } from './wasm_binary.js';

const kindNumbers = { '7z': 0, gz: 1 };

// The module's code, compiled once for every pass. A module that cannot
// be compiled or started (too little memory, say) fails its pass, which
// says so, rather than leaving it waiting.
let compiled = null;
async function newReader(hooks) {
  compiled ??= inflated(readerBinary).then((bytes) => WebAssembly.compile(bytes));
  const code = await compiled;
  return new Promise((resolve, reject) => {
    createArchiveReader({
      ...hooks,
      locateFile: (name) => name,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(code, imports).then((instance) => receive(instance, code), reject);
        return {};
      },
    }).then(resolve, reject);
  });
}

// Begins a pass through the archive `kind` ('7z' or 'gz') of `size` bytes
// named `name`, read by `read(start, end)`; `wanted(entry)` says, once the
// listing is known, which entries to hand out. Gives { listing, take,
// behind, ended }: `listing` resolves to { entries, problem } once read,
// `take(index, { last })` to the entry's { bytes, size, code } (null when
// the pass went past it without handing it out; with `last`, the pass goes
// no further), `ended` to the pass's { problem }. A problem is { code,
// entry } by the module's own codes, or { code: 'archive-reader-failed',
// reason } when the module could not start or stopped.
export function beginPass({ kind, size, name, read, wanted }) {
  let parked = null; // { index, bytes, size, code }: handed out, not taken yet
  let resume = null; // lets the module go on past the parked entry
  let woken = null; // wakes a take waiting for the next entry
  let finished = false;
  let readProblem = null; // the first read's failure, which the module sees as the archive's end
  let entries = [];
  let listed;
  const listing = new Promise((resolve) => { listed = resolve; });
  let handed = -1; // the last entry handed out, taken or not
  const pass = {
    readProblem: () => readProblem,
    finished: () => finished,
    // Whether entry `index` is behind the pass: handed out already, and taken or passed over.
    behind: (index) => (parked ? index < parked.index : index <= handed),
  };
  const wake = () => {
    woken?.();
    woken = null;
  };

  const hooks = {
    async archiveRead(offset, count) {
      if (readProblem) return new Uint8Array(0);
      try {
        return await read(offset, Math.min(size, offset + count));
      } catch (error) {
        readProblem = error;
        return new Uint8Array(0);
      }
    },
    archiveListed(text) {
      const told = JSON.parse(text);
      entries = told.entries;
      listed(told);
    },
    archiveWanted: (index) => wanted(entries[index]),
    archiveEntryEnded(index, bytes, entrySize, code) {
      parked = { index, bytes, size: entrySize, code };
      handed = index;
      wake();
      return new Promise((resolve) => { resume = resolve; });
    },
  };

  const ended = newReader(hooks)
    .then((reader) => reader.ccall('brevanta_archive_pass', 'string', ['number', 'number', 'string'],
      [kindNumbers[kind], size, name], { async: true }))
    .then((text) => JSON.parse(text), (error) => ({
      problem: { code: 'archive-reader-failed', reason: error?.message ?? String(error) } }))
    .then((told) => {
      finished = true;
      listed({ entries: [], problem: told.problem ?? { code: 'archive-damaged' } });
      wake();
      return told;
    });

  pass.listing = listing;
  pass.ended = ended;
  pass.take = async (index, { last = false } = {}) => {
    for (;;) {
      if (parked && parked.index < index) {
        parked = null;
        resume();
      }
      if (parked) {
        const got = parked.index === index ? parked : null;
        if (got) {
          parked = null;
          if (!last) resume(); // the next entry is unpacked while this one is used
        }
        return got;
      }
      if (finished) return null;
      await new Promise((resolve) => { woken = resolve; });
    }
  };
  return pass;
}
