// The channels between the page's makers, over which the entries of a solid
// block go from the maker that unpacks it to those that make their DOLs
// (worker/entry_handover.js): each maker is told its number when it
// starts, and joined to every other one.
import { dolMakerCalls } from '../shared/dol_maker_contract.js';

// A maker started (worker_pool.js's onStart), beside `others`.
export function makerMet(maker, others) {
  maker.call(dolMakerCalls.meet, { self: maker.number }).catch(() => {});
  for (const other of others) {
    const { port1, port2 } = new MessageChannel();
    maker.call(dolMakerCalls.meet, { self: maker.number, peer: other.number, port: port1 }, [port1]).catch(() => {});
    other.call(dolMakerCalls.meet, { self: other.number, peer: maker.number, port: port2 }, [port2]).catch(() => {});
  }
}
