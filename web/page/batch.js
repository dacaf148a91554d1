// A batch: the chosen ROMs made into DOLs by the makers and handed, in order,
// to a delivery (deliveries.js); and a DOL or a zip part made again for a
// click. No DOM here: the page gives the jobs and callbacks, and stops a
// batch through an AbortSignal.
//
// A job is { row, name, rom: { file, name, size }, position, part }: `row`
// is the page's own, `rom.file` the key by which workers read the ROM.
const exitCreated = 0;
// Recent DOLs held for their own download; any other is made again at the click.
const dolsHeld = 4;

let lastBatch = 0;
export const newBatch = () => {
  lastBatch += 1;
  return lastBatch;
};

// ---- DOLs held ----

const held = new Map(); // row → the DOL's bytes, oldest first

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

// A request to make one DOL, and take it as `delivery` does.
function make(makers, dataFile, job, { as, folder }) {
  return makers.call('make', { dataFile, rom: job.rom, name: job.name, as, folder });
}

// ---- a batch ----

// Makes the jobs' DOLs, hands each one made to `delivery` in the jobs'
// order, and tells each outcome: onMade(job, made) once delivered,
// onFailed(job, lines) for a DOL not made or not delivered. Asks for no
// more once `signal` aborts or something fails; a DOL made after that is
// not delivered. The delivery is always ended, or aborted on a failure.
// Gives { stop, summary }: stop is null, 'cancelled', 'data file' (the
// tool asked for one) or the Error that stopped it.
export async function run({ jobs, delivery, makers, dataFile, signal, onMade, onFailed }) {
  let stop = null;
  const stopWith = (reason) => {
    stop ??= reason;
  };
  const cancelled = () => stopWith('cancelled');
  if (signal.aborted) cancelled();
  signal.addEventListener('abort', cancelled);
  // Whole DOLs are large: a few of them are enough.
  const makesAhead = delivery.as === 'dol' ? 4 : 2 * makers.size;
  const deliveriesAhead = makers.size + 4;
  const asked = [];
  const delivering = new Set();
  let next = 0;
  let ended = false;

  const ask = () => {
    if (stop || next >= jobs.length) return;
    const job = jobs[next];
    next += 1;
    const making = make(makers, dataFile, job, delivery);
    making.catch(() => {});
    asked.push([job, making]);
  };

  const deliver = async (job, made) => {
    try {
      await delivery.deliver(job, made);
    } catch (error) {
      if (error.onlyThisDol) onFailed(job, [error.message]);
      else stopWith(error);
      return;
    }
    // What a failure elsewhere keeps from being saved is not shown as made.
    if (stop instanceof Error && !delivery.landsWhenMade) return;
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
        stopWith(error);
        break;
      }
      if (stop) {
        if (delivery.landsWhenMade) asked.unshift([job, making]);
        break;
      }
      if (made.askForDataFile) {
        stopWith('data file');
        break;
      }
      if (made.status !== exitCreated) {
        onFailed(job, made.lines);
        delivery.passed(job);
        continue;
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
        if (made?.status === exitCreated && !made.refused) onMade(job, made);
      }
    }
    await Promise.all(delivering);
    if (stop instanceof Error) return { stop, summary: null };
    const summary = await delivery.end(stop !== null);
    ended = true;
    return { stop, summary };
  } catch (error) {
    stopWith(error);
    return { stop, summary: null };
  } finally {
    signal.removeEventListener('abort', cancelled);
    if (!ended) await delivery.abort().catch(() => {});
  }
}

// ---- made again for a click ----

// One DOL, whole, for its own download.
export async function makeOne({ job, makers, dataFile }) {
  const made = await make(makers, dataFile, job, { as: 'dol' });
  if (made.status !== exitCreated) throw new Error(made.lines.at(-1));
  hold(job.row, made.dol);
  return made.dol;
}

// The zip of one part's jobs again, as a Blob.
export async function remakePart({ jobs, makers, dataFile, zips, signal }) {
  const key = `${newBatch()}:again`;
  let failure = null;
  const making = jobs.map((job) => make(makers, dataFile, job, { as: 'entry' }));
  making.forEach((promise) => promise.catch(() => {}));
  try {
    for (const [index, job] of jobs.entries()) {
      const made = await making[index];
      if (signal?.aborted) throw new Error('other files were chosen meanwhile');
      if (made.status !== exitCreated) throw new Error(made.lines.at(-1));
      await zips.add(key, job.name, made.entry);
    }
    return await zips.end(key);
  } catch (error) {
    failure = error;
    throw error;
  } finally {
    if (failure) await zips.abort(key).catch(() => {});
  }
}
