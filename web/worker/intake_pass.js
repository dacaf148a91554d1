// A pass through an archive (a zip, a 7z, a gzip file) by the tool's intake
// (wasm/intake_api.cpp): its listing, then its entries' bytes in the
// archive's order, each taken as a maker needs it. Entries that can be
// unpacked on their own are unpacked only once asked for; the entries of a
// solid block come out in order whatever is asked, and the pass waits at
// each one's end until it is taken, or passed over for a later one: so a
// solid block is unpacked once for a round of its ROMs, while at most one
// entry's bytes wait beside the next one being unpacked.
//
// A 7z or a gzip file is read in large slices, the next one asked for while
// the last is unpacked, so that reading and unpacking overlap and the page
// answers few reads; a zip, whose entries stand apart, as it is asked for. Each pass runs in an instance of the intake's module of
// its own; an instance whose pass has ended serves the next one.

import createIntake from 'wasm:brevanta-intake';
import intakeBinary from 'wasm-binary:brevanta-intake';
import { inflated } from './wasm_binary.js';

const sliceSize = 4 * 1024 * 1024;
const instancesKept = 2;
// Entries of a solid block passed over for a later one, kept a while: the
// makers' asks for them come over several channels, not always in order
// (as many as the page asks for ahead, 16 at most), and within a bound.
const passedOverKept = 16;
const passedOverBytes = 64 * 1024 * 1024;

// The module's code, compiled once for every pass. A module that cannot be
// compiled or started (too little memory, say) fails its pass, which says
// so, rather than leaving it waiting.
let compiled = null;
const idle = []; // instances whose pass has ended, with their hooks' holder
async function instance() {
  const kept = idle.pop();
  if (kept) return kept;
  compiled ??= inflated(intakeBinary).then((bytes) => WebAssembly.compile(bytes));
  const code = await compiled;
  const hooks = { current: null };
  // The module calls Module.intakeRead and the like: each goes to the pass that holds the instance now.
  const forward = Object.fromEntries(['intakeRead', 'intakeListed', 'intakeWanted', 'intakePiece', 'intakeEnded']
    .map((name) => [name, (...args) => hooks.current[name](...args)]));
  const module = await new Promise((resolve, reject) => {
    createIntake({
      ...forward,
      locateFile: (name) => name,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(code, imports).then((made) => receive(made, code), reject);
        return {};
      },
    }).then(resolve, reject);
  });
  return { module, hooks };
}

// Reads of `read(start, end)` in slices of `sliceSize`: a read that goes on
// from the last one asks for the next slice beforehand.
function sliced(read, size) {
  const slices = new Map(); // slice number → its bytes, read or on their way
  const sliceOf = (number) => {
    if (!slices.has(number)) {
      const start = number * sliceSize;
      const bytes = read(start, Math.min(size, start + sliceSize));
      bytes.catch(() => {});
      slices.set(number, bytes);
      for (const old of slices.keys()) if (old < number - 1) slices.delete(old);
    }
    return slices.get(number);
  };
  let lastEnd = -1;
  return async (offset, count) => {
    const end = Math.min(size, offset + count);
    if (end <= offset) return new Uint8Array(0);
    const first = Math.floor(offset / sliceSize);
    const last = Math.floor((end - 1) / sliceSize);
    const sequential = offset === lastEnd;
    lastEnd = end;
    const parts = [];
    for (let number = first; number <= last; number += 1) parts.push(sliceOf(number));
    if (sequential && last + 1 < Math.ceil(size / sliceSize)) sliceOf(last + 1);
    const got = await Promise.all(parts);
    if (got.length === 1) return got[0].subarray(offset - first * sliceSize, end - first * sliceSize);
    const joined = new Uint8Array(end - offset);
    let at = 0;
    got.forEach((bytes, index) => {
      const from = index === 0 ? offset - first * sliceSize : 0;
      const to = Math.min(bytes.length, end - (first + index) * sliceSize);
      joined.set(bytes.subarray(from, to), at);
      at += to - from;
    });
    return joined;
  };
}

// Begins a pass through the archive of the tool's file kind `kind` (a
// number; `zipKind` a zip's) of `size` bytes named `name`, read by `read(start, end)`.
// `wanted(entry)` says, of an entry that the listing gives, whether to hand
// it out at all; `keep` is the most of an entry's bytes kept (the rest is
// counted). Gives { listing, take, behind, ended, readProblem, close }:
// `listing` resolves to { entries, problem } once read; `take(index, {
// last, first })` to the entry's { bytes, size, code } (null when the pass
// went past it without handing it out; with `last`, the pass goes no
// further; with `first`, only its first `first` bytes are taken, and the
// pass ends there); `ended` to the pass's { problem }. A problem is { code,
// entry } by the module's own codes, or { code: 'archive-reader-failed',
// reason } when the module could not start or stopped.
export function beginPass({ kind, zipKind, size, name, read, wanted, keep }) {
  let parked = null; // { index, bytes, size, code }: handed out, not taken yet
  const passedOver = []; // entries handed out and passed over for a later one, the latest last
  let resume = null; // lets the module go on past the parked entry
  const wakes = new Set(); // what waits for the pass to move
  let finished = false;
  let closing = false; // every read gives nothing from now on, and nothing more is handed out
  let readProblem = null; // the first read's failure, which the module sees as the archive's end
  let entries = [];
  let listed;
  const listing = new Promise((resolve) => { listed = resolve; });
  let handed = -1; // the last entry handed out, taken or not
  const asked = []; // entries asked for and not yet handed out, in order: { index, first }
  let filling = null; // the entry whose bytes come now: { index, bytes, kept, size, limit }
  // A zip's entries are read where they stand, and no further: only the other kinds are read ahead.
  const readSlices = kind === zipKind ? async (offset, count) => read(offset, Math.min(size, offset + count))
    : sliced(read, size);

  const wake = () => {
    for (const woken of [...wakes]) woken();
    wakes.clear();
  };
  const moved = () => new Promise((resolve) => wakes.add(resolve));
  const close = () => {
    closing = true;
    resume?.();
    resume = null;
    wake();
  };

  const hooks = {
    async intakeRead(offset, count) {
      if (readProblem || closing) return new Uint8Array(0);
      try {
        return await readSlices(offset, count);
      } catch (error) {
        readProblem = error;
        return new Uint8Array(0);
      }
    },
    intakeListed(text) {
      const told = JSON.parse(text);
      entries = told.entries;
      listed(told);
    },
    // An entry of a solid block is handed out if it may be wanted at all; any
    // other, once it or a later one is asked for (it is then not unpacked).
    async intakeWanted(index) {
      const entry = entries[index];
      if (closing || !wanted(entry)) return false;
      if (entry.solid) return true;
      while (!closing && !asked.some((one) => one.index >= index)) await moved();
      return !closing && asked.some((one) => one.index === index);
    },
    intakePiece(index, piece) {
      if (closing) return;
      if (filling?.index !== index) {
        const listedSize = entries[index].size;
        const first = asked.find((one) => one.index === index)?.first;
        const limit = Math.min(keep, first ?? Infinity);
        filling = { index, bytes: new Uint8Array(Math.min(limit, listedSize ?? Math.min(limit, 1024 * 1024))),
          kept: 0, size: 0, limit };
      }
      const room = filling.limit - filling.kept;
      const part = piece.subarray(0, Math.min(room, piece.length));
      if (filling.kept + part.length > filling.bytes.length) {
        // A gzip's size is known only at its end: its bytes grow as they come.
        const grown = new Uint8Array(Math.min(filling.limit, Math.max(2 * filling.bytes.length, filling.kept + part.length)));
        grown.set(filling.bytes.subarray(0, filling.kept));
        filling.bytes = grown;
      }
      filling.bytes.set(part, filling.kept);
      filling.kept += part.length;
      filling.size += piece.length;
      // Only its first bytes were asked for: they are all there, and the pass goes no further.
      if (filling.limit < keep && filling.kept >= filling.limit) {
        parked = { index, bytes: filling.bytes.subarray(0, filling.kept), size: entries[index].size ?? filling.size, code: null };
        handed = index;
        filling = null;
        closing = true;
        wake();
      }
    },
    intakeEnded(index, code) {
      if (closing) return Promise.resolve();
      const got = filling?.index === index ? filling : { bytes: new Uint8Array(0), kept: 0, size: 0 };
      filling = null;
      parked = { index, bytes: got.bytes.length === got.kept ? got.bytes : got.bytes.subarray(0, got.kept), size: got.size, code };
      handed = index;
      wake();
      return new Promise((resolve) => { resume = resolve; });
    },
  };

  const ended = instance()
    .then(async (held) => {
      held.hooks.current = hooks;
      const text = await held.module.ccall('brevanta_intake_pass', 'string', ['number', 'number', 'string'],
        [kind, size, name], { async: true });
      held.hooks.current = null;
      if (idle.length < instancesKept) idle.push(held);
      return JSON.parse(text);
    })
    .catch((error) => ({ problem: { code: 'archive-reader-failed', reason: error?.message ?? String(error) } }))
    .then((told) => {
      finished = true;
      listed({ entries: [], problem: told.problem ?? { code: 'archive-damaged' } });
      wake();
      return told;
    });

  // Entries are asked for by several makers at once, each in its own order:
  // the pass hands each one to whoever asked for it, and passes over (keeping
  // a few) one that nobody asked for while a later one is.
  const take = async (index, { last = false, first = null } = {}) => {
    const kept = passedOver.findIndex((one) => one.index === index);
    if (kept >= 0) return passedOver.splice(kept, 1)[0];
    const ask = { index, first };
    asked.push(ask);
    wake();
    try {
      for (;;) {
        if (parked && parked.index !== index && !asked.some((one) => one.index === parked.index)
          && asked.some((one) => one.index > parked.index)) {
          passedOver.push(parked);
          const held = () => passedOver.reduce((sum, one) => sum + one.bytes.length, 0);
          while (passedOver.length > passedOverKept || (passedOver.length > 1 && held() > passedOverBytes)) passedOver.shift();
          parked = null;
          resume?.();
          resume = null;
        }
        if (parked?.index === index) {
          const got = parked;
          parked = null;
          if (last || first !== null) close();
          else {
            resume?.(); // the next entry is unpacked while this one is used
            resume = null;
          }
          wake();
          return got;
        }
        const gone = passedOver.findIndex((one) => one.index === index);
        if (gone >= 0) return passedOver.splice(gone, 1)[0];
        if (finished || closing || (parked && parked.index > index) || (!parked && handed >= index)) return null;
        await moved();
      }
    } finally {
      asked.splice(asked.indexOf(ask), 1);
    }
  };

  return {
    listing,
    ended,
    take,
    close,
    readProblem: () => readProblem,
    finished: () => finished,
    // Whether entry `index` is behind the pass: handed out already, and taken or passed over and not kept.
    behind: (index) => closing || (!passedOver.some((one) => one.index === index)
      && (parked ? index < parked.index : index <= handed)),
  };
}
