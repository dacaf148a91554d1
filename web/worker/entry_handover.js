// An archive's entry handed from the maker that unpacks its solid block to
// the maker that makes its DOL, over a channel of their own: the entry's
// bytes are transferred, not copied, so that they cross between threads
// once. The page joins every two makers (dol_maker_contract.js's meet) and
// names, for each entry of a solid block, the maker that reads it
// (rom.reader).

import { ProblemError, problemOf } from '../shared/problems.js';

// `entry(rom)` gives an entry that this maker unpacks: { romName, romSize, bytes }.
export function entryHandover(entry) {
  let self = null;
  const peers = new Map(); // maker → its channel
  const waiting = new Map(); // request → { resolve, reject }
  let next = 0;

  // A peer asks for an entry that this maker reads; the answer takes the entry's bytes along.
  async function serve(port, { id, rom }) {
    try {
      const got = await entry(rom);
      const bytes = got.bytes.byteLength === got.bytes.buffer.byteLength ? got.bytes : got.bytes.slice();
      port.postMessage({ id, ok: true, romName: got.romName, romSize: got.romSize, bytes }, [bytes.buffer]);
    } catch (error) {
      port.postMessage({ id, ok: false, problem: problemOf(error, 'rom') });
    }
  }

  function answered({ id, ok, problem, ...got }) {
    const request = waiting.get(id);
    waiting.delete(id);
    if (ok) request?.resolve(got);
    else request?.reject(new ProblemError(problem));
  }

  return {
    // This maker is `maker`; with `peer` and `port`, a channel to that maker.
    meet({ self: maker, peer, port }) {
      self = maker;
      if (peer === undefined) return;
      peers.set(peer, port);
      port.onmessage = ({ data }) => (data.rom ? serve(port, data) : answered(data));
    },
    // The entry of `rom` from the maker that reads its block, or null where
    // this maker reads it itself (no reader named, this one, or one that is gone).
    fromReader(rom) {
      const port = rom.reader === undefined || rom.reader === self ? null : peers.get(rom.reader);
      if (!port) return null;
      const id = next;
      next += 1;
      port.postMessage({ id, rom });
      return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
    },
  };
}
