// Where a batch's DOLs go: into a folder, into one zip file, into zip parts
// handed to the browser's downloads, or (one ROM) to its own link alone.
// Each delivery takes the DOLs whole (`as` handOver.dol), sent by their
// makers to the zip worker (handOver.entry, into the zip that keyOf(job)
// names) or written by the makers into its folder (handOver.folder), and
// gives deliver(job, made), passed(job) for a job that is not delivered,
// end(stopped) with what it did, abort(), and forget(batch) for the DOLs
// sent to the zip worker and never added.

import { handOver } from '../shared/dol_maker_contract.js';
import { weighLetGo } from '../shared/blob_weight.js';
import { fail, problemOf } from '../shared/problems.js';

// Zip parts handed over to the browser's download and still held for a second click.
const partsHeld = 1;

// The makers write each DOL into the folder themselves.
export function folder(handle) {
  return {
    as: handOver.folder,
    // Each DOL is in the folder once made: one made after a stop is still shown.
    landsWhenMade: true,
    folder: handle,
    async deliver() {},
    passed() {},
    end: async () => ({ folder: handle.name }),
    async abort() {},
  };
}

export function zipFile(handle, zips, batch) {
  const key = `${batch}:file`;
  const { name } = handle; // while it is written, the file may be named as unfinished
  // The zipper gave up a zip file that it could not write: the browser keeps none of it.
  const told = (error) => {
    throw fail('zip-file-unwritable', { file: name, reason: problemOf(error) }, 'batch');
  };
  return {
    as: handOver.entry,
    keyOf: () => key,
    deliver: (job, made) => zips.add(key, job.name, made.ticket).catch(told),
    passed() {},
    end: () => zips.end(key).then(() => ({ zipFile: name }), told),
    abort: () => zips.abort(key),
    forget: (batchDone) => zips.forget(batchDone),
  };
}

// A lone zip of the whole batch is offered only when it holds more than its one DOL's own link gives.
export const offersZip = (part) => part.count > 1 || part.jobs.length > 1;

// Every batch's parts carry its start in their names, so that two batches
// (one stopped, then one started again) never save two files under one name.
const stamp = (date) => {
  const two = (value) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}-` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`;
};
let lastStarted = '';
let sameSecond = 0;
function batchStamp() {
  const now = stamp(new Date());
  sameSecond = now === lastStarted ? sameSecond + 1 : 1;
  lastStarted = now;
  // Two batches begun in one second: the second one's parts get a number more.
  return sameSecond === 1 ? now : `${now}-${sameSecond}`;
}
// A part's name says only its number, which stays true when the batch
// stops before the parts planned: "of 6" would be false with two.
const partFileName = (number, count, started) =>
  (count === 1 ? 'brevanta-dols.zip' : `brevanta-dols-${started}-part-${number}.zip`);

// The zip parts of `jobs`, each job's part given (job.part) before the
// first run, so that the number of parts is known. A part is ended once
// the last of its jobs has passed, made or not, and handed to `offer(part)`
// with its `url`; `parts` lists them for their links.
export function zipParts(jobs, zips, batch, offer) {
  const count = jobs.at(-1).part + 1;
  const started = batchStamp();
  // endsBatch: why a part before the last one planned ends the batch, 'stopped' or 'failed' (the ROMs after it).
  const parts = Array.from({ length: count }, (_, index) => ({ number: index + 1, count, jobs: [], url: null,
    endsBatch: null, size: 0, fileName: partFileName(index + 1, count, started) }));
  const key = (index) => `${batch}:part-${index}`;
  const unmade = (part, error) => fail('zip-part-unmade', { part: part.number, count, reason: problemOf(error) }, 'batch');
  const ending = [];
  let failure = null; // no part is offered after one that failed

  // Holds a part for its link; of the others, only the last one handed over stays held.
  function hold(part, blob) {
    part.url = URL.createObjectURL(blob);
    part.size = blob.size;
    const others = parts.filter((other) => other.url && other !== part);
    for (const old of others.slice(0, Math.max(0, others.length - partsHeld))) {
      URL.revokeObjectURL(old.url);
      old.url = null;
      weighLetGo(old.size);
    }
    offer(part);
  }

  // A browser that cannot hold a Blob tells so only when it is read.
  async function held(part, blob) {
    try {
      if (blob.size > 0) await blob.slice(blob.size - 1).arrayBuffer();
    } catch (error) {
      throw fail('zip-part-unheld', { part: part.number, count, reason: problemOf(error) }, 'batch');
    }
  }

  function endPart(index) {
    const part = parts[index];
    ending.push(zips.end(key(index)).then(
      async (blob) => {
        if (!blob || failure) return;
        await held(part, blob);
        if (!failure && part.jobs.length > 0) hold(part, blob);
      },
      (error) => {
        throw unmade(part, error);
      },
    ).catch((error) => {
      failure ??= error;
    }));
  }

  const passed = (job) => {
    if (jobs[job.position + 1]?.part !== job.part) endPart(job.part);
  };

  return {
    as: handOver.entry,
    keyOf: (job) => key(job.part),
    parts,
    hold,
    async deliver(job, made) {
      const adding = zips.add(key(job.part), job.name, made.ticket);
      // Ended before the next part's DOLs are added, so that none of them
      // is shown as made once it fails.
      passed(job);
      await adding.catch((error) => {
        throw failure ?? unmade(parts[job.part], error);
      });
      if (failure) throw failure;
      parts[job.part].jobs.push(job);
    },
    passed,
    async end(stopped) {
      await Promise.all(ending);
      if (failure) throw failure;
      // After a stop, or when the last ROMs failed, the last part with DOLs ends the batch.
      const last = parts.findLast((part) => part.jobs.length > 0);
      if (last && last.number < count) {
        last.endsBatch = stopped ? 'stopped' : 'failed';
      }
      if (last && !last.url) {
        const blob = await zips.end(key(last.number - 1)).catch((error) => {
          throw unmade(last, error);
        });
        if (blob) {
          await held(last, blob);
          hold(last, blob);
        }
      }
      if (last?.url) offer(last); // its text may have changed
      // Only the zips offered are spoken of.
      return { parts: parts.filter((part) => part.jobs.length > 0 && offersZip(part)) };
    },
    abort: () => Promise.all(parts.map((_, index) => zips.abort(key(index)))),
    forget: (batchDone) => zips.forget(batchDone),
  };
}

// One ROM: its DOL is offered by its own link alone.
export const single = () => ({ as: handOver.dol, async deliver() {}, passed() {}, end: async () => ({}), async abort() {} });
