// The page's side of the zip worker. Each maker has a channel of its own to
// the zip worker, over which it sends the DOLs it made for a zip and the
// data file's segments; the page only tells the zip worker which zip each
// DOL goes into, in order. A zip that the worker fails on (a write into its
// file, say) is given up, once, and every later call on it gives that
// failure, so that no DOL after it begins the zip anew.

import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import { zipWorkerCalls as calls } from '../shared/zip_worker_contract.js';

// The channels between the makers and the zip worker, and what the zip
// worker holds: made anew whenever either one starts. `busy()` holds while
// a batch bound for a zip runs: its zip worker is never ended as idle then.
export function zipLink() {
  let zipWorker = null;
  const makers = new Set();
  let sent = new Map(); // dataFile → the segments' sizes, once the zip worker has them
  let using = 0;

  function join(maker, zip) {
    const { port1, port2 } = new MessageChannel();
    zip.call(calls.joinMaker, { port: port1 }, [port1]).catch(() => {});
    maker.call(dolMakerCalls.joinZipWorker, { port: port2 }, [port2]).catch(() => {});
  }

  return {
    makerStarted(maker) {
      makers.add(maker);
      if (zipWorker) join(maker, zipWorker);
    },
    zipWorkerStarted(zip) {
      zipWorker = zip;
      sent = new Map();
      for (const maker of makers) {
        if (maker.broken()) makers.delete(maker);
        else join(maker, zip);
      }
    },
    // The data file's segments, deflated once by a maker for every zip of its
    // DOLs, sent to the zip worker; gives their deflated sizes.
    segments(makerPool, zipPool, dataFile) {
      zipPool.want(1);
      if (!sent.has(dataFile)) {
        const sizes = makerPool.call(dolMakerCalls.sendSegments, { dataFile }).then(({ sizes: given }) => given);
        sizes.catch(() => sent.delete(dataFile));
        sent.set(dataFile, sizes);
      }
      return sent.get(dataFile);
    },
    // Keeps the zip worker while `work` runs.
    use(work) {
      using += 1;
      work.catch(() => {}).finally(() => { using -= 1; });
      return work;
    },
    busy: () => using > 0,
  };
}

// Zips by key, a key of each batch's own, their entries added in the order
// asked. `worker` has call(type, args, transfer); `fileOf(key)` gives the
// file handle a zip streams into, or null for a Blob. A zip is begun with
// its first entry and ended by end(key).
export function zipper(worker, dataFile, fileOf = () => null) {
  let turn = Promise.resolve();
  const open = new Set();
  const spoiled = new Map(); // key → the failure that ended it
  const inTurn = (step) => {
    const done = turn.then(step);
    turn = done.catch(() => {});
    return done;
  };
  const usable = (key) => {
    if (spoiled.has(key)) throw spoiled.get(key);
  };
  async function call(key, type, args) {
    try {
      return await worker.call(type, { ...args, key });
    } catch (error) {
      spoiled.set(key, error);
      if (open.delete(key)) await worker.call(calls.abort, { key }).catch(() => {});
      throw error;
    }
  }
  return {
    // The DOL that its maker sent as `ticket`.
    add(key, name, ticket) {
      return inTurn(async () => {
        usable(key);
        if (!open.has(key)) {
          await call(key, calls.begin, { file: fileOf(key), dataFile });
          open.add(key);
        }
        await call(key, calls.add, { name, ticket });
      });
    },
    // Gives the zip's Blob: none when it went into a file, or took no entry.
    end(key) {
      return inTurn(async () => {
        usable(key);
        if (!open.delete(key)) return null;
        const { blob } = await call(key, calls.end, {});
        return blob;
      });
    },
    abort(key) {
      return inTurn(async () => {
        if (open.delete(key)) await worker.call(calls.abort, { key });
      });
    },
    // The DOLs of `batch` sent and never added are dropped.
    forget(batch) {
      return inTurn(() => worker.call(calls.forget, { batch }).catch(() => {}));
    },
  };
}
