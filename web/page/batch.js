// A batch: the chosen ROMs made into DOLs by the makers and handed, in order,
// to a delivery (deliveries.js); and a DOL or a zip part made again for a
// click. No DOM here: the page gives the jobs and callbacks, and stops a
// batch through an AbortSignal.
//
// A job is { row, name, rom: { file, name, size, entry, patch, plain },
// position, part }: `row` is the page's own, `rom.file` the key by which
// workers read the ROM (see dol_maker_contract.js).

import { dolMakerCalls, handOver } from '../shared/dol_maker_contract.js';
import { fail, problemOf } from '../shared/problems.js';
import { ticketOf } from '../shared/zip_worker_contract.js';
import { makerGrowth } from './maker_growth.js';

// Recent DOLs held for their own download; any other is made again at the click.
const dolsHeld = 4;

let lastBatch = 0;
export const newBatch = () => {
  lastBatch += 1;
  return lastBatch;
};

// ---- DOLs held ----

const held = new Map(); // row → the DOL, a Blob; oldest first

function hold(row, dol) {
  held.delete(row);
  held.set(row, dol);
  while (held.size > dolsHeld) held.delete(held.keys().next().value);
}
export const heldDol = (row) => held.get(row) ?? null;
export function forget(row) {
  held.delete(row);
}
export function forgetAll() {
  held.clear();
}

// A call about one ROM, to the least busy maker. An entry of a solid block
// is unpacked by the one maker that reads that block (the jobs coming in
// its entries' order, see worker_pool.js), which hands it to the maker that
// makes its DOL; any other entry is unpacked by the maker that makes it.
export function callFor(makers, rom, type, args) {
  if (!rom.entry?.solid) return makers.call(type, args);
  const reader = makers.readerFor(rom.file);
  return makers.callWith(reader, type, { ...args, rom: { ...args.rom, reader: reader.number } });
}

// A request to make one DOL, and hand it over as `delivery` takes it: a
// DOL bound for a zip goes from its maker to the zip worker under its ticket.
async function make(makers, dataFile, job, { as, folder, keyOf }, batch) {
  const ticket = as === handOver.entry ? ticketOf(batch, keyOf(job), job.position) : null;
  const made = await callFor(makers, job.rom, dolMakerCalls.make, { dataFile, rom: job.rom, name: job.name, as, folder, ticket });
  return { ...made, ticket };
}

// ---- a batch ----

// Makes the jobs' DOLs, hands each one made to `delivery` in the jobs'
// order, and tells each outcome: onMade(job, made) once delivered,
// onFailed(job, problem) for a DOL not made, by a problem of its ROM alone.
// Asks for no more once `signal` aborts or something fails; a DOL made
// after that is not delivered. The delivery is always ended, or aborted on
// a failure. The makers grow as long as more of them still pay
// (maker_growth.js). Gives { stop, summary }: stop is null, 'cancelled' or
// the problem that stopped it.
export async function run({ jobs, delivery, makers, dataFile, batch, signal, onMade, onFailed }) {
  let stop = null;
  const stopWith = (reason) => {
    stop ??= typeof reason === 'string' ? reason : problemOf(reason);
  };
  const stoppedByProblem = () => stop !== null && typeof stop !== 'string';
  const cancelled = () => stopWith('cancelled');
  if (signal.aborted) cancelled();
  signal.addEventListener('abort', cancelled);
  // Whole DOLs are large: a few of them are enough.
  const makesAhead = delivery.as === handOver.dol ? 4 : 2 * makers.size;
  const deliveriesAhead = makers.size + 4;
  const asked = [];
  const delivering = new Set();
  let next = 0;
  let ended = false;

  const growth = makers.settled || jobs.length < 2 ? null : makerGrowth({ count: makers.count(), size: makers.size });
  growth?.measure(performance.now());
  const grow = () => {
    const step = growth?.made(performance.now(), jobs.length - next);
    if (step?.want) {
      makers.want(step.want);
      makers.ready().then(() => growth.measure(performance.now()));
    } else if (step?.settle) {
      makers.settle(step.settle);
      makers.settled = true;
    }
  };

  const ask = () => {
    if (stop || next >= jobs.length) return;
    const job = jobs[next];
    next += 1;
    const making = make(makers, dataFile, job, delivery, batch);
    making.catch(() => {}).finally(grow);
    asked.push([job, making]);
  };

  const deliver = async (job, made) => {
    try {
      await delivery.deliver(job, made);
    } catch (error) {
      stopWith(error);
      return;
    }
    // What a failure elsewhere keeps from being saved is not shown as made.
    if (stoppedByProblem() && !delivery.landsWhenMade) return;
    if (made.dol) hold(job.row, made.dol);
    onMade(job, made);
  };

  try {
    while (asked.length < makesAhead && next < jobs.length) ask();
    while (asked.length > 0 && !stop) {
      const [job, making] = asked.shift();
      ask();
      let made;
      try {
        made = await making;
      } catch (error) {
        // A problem of this ROM alone fails its row; any other stops the batch.
        if (error.problem?.concerns !== 'rom') {
          stopWith(error);
          break;
        }
        onFailed(job, error.problem);
        delivery.passed(job);
        continue;
      }
      if (stop) {
        if (delivery.landsWhenMade) asked.unshift([job, making]);
        break;
      }
      const handing = deliver(job, made);
      delivering.add(handing);
      handing.finally(() => delivering.delete(handing));
      while (delivering.size >= deliveriesAhead) await Promise.race(delivering);
    }
    // A DOL that lands as it is made is on disk whatever stopped the batch: it is shown, and counted.
    if (delivery.landsWhenMade) {
      for (const [job, making] of asked.splice(0)) {
        const made = await making.catch(() => null);
        if (made) onMade(job, made);
      }
    }
    await Promise.all(delivering);
    if (stoppedByProblem()) return { stop, summary: null };
    const summary = await delivery.end(stop !== null);
    ended = true;
    return { stop, summary };
  } catch (error) {
    stopWith(error);
    return { stop, summary: null };
  } finally {
    signal.removeEventListener('abort', cancelled);
    if (!ended) await delivery.abort().catch(() => {});
    // DOLs sent to the zip worker and never added there go.
    await delivery.forget?.(batch);
  }
}

// ---- made again for a click ----

// One DOL, whole, for its own download.
export async function makeOne({ job, makers, dataFile }) {
  const made = await make(makers, dataFile, job, { as: handOver.dol });
  hold(job.row, made.dol);
  return made.dol;
}

// The zip of one part's jobs again, as a Blob.
export async function remakePart({ jobs, makers, dataFile, zips, signal }) {
  const batch = newBatch();
  const key = `${batch}:again`;
  let failure = null;
  const making = jobs.map((job, position) =>
    make(makers, dataFile, { ...job, position }, { as: handOver.entry, keyOf: () => key }, batch));
  making.forEach((promise) => promise.catch(() => {}));
  try {
    for (const [index, job] of jobs.entries()) {
      const made = await making[index];
      if (signal?.aborted) throw fail('files-chosen-meanwhile', {}, 'batch');
      await zips.add(key, job.name, made.ticket);
    }
    return await zips.end(key);
  } catch (error) {
    failure = error;
    throw error;
  } finally {
    if (failure) await zips.abort(key).catch(() => {});
    await zips.forget(batch);
  }
}
