// The page's side of the zip worker: zips by key, a key of each batch's own,
// their entries added in the order asked. A zip that the worker fails on (a
// write into its file, say) is given up, once, and every later call on it
// gives that failure, so that no DOL after it begins the zip anew.
// `worker` has call(type, fields, transfer) and holds the segments of the
// data file `dataFile`; `fileOf(key)` gives the file handle a zip streams
// into, or null for a Blob. A zip is begun with its first entry and ended by end(key).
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
  async function call(key, type, fields, transfer) {
    try {
      return await worker.call(type, { ...fields, key }, transfer);
    } catch (error) {
      spoiled.set(key, error);
      if (open.delete(key)) await worker.call('abort', { key }).catch(() => {});
      throw error;
    }
  }
  return {
    // `entry`: { crc, size, area, record } of a DOL, as a maker gives it.
    add(key, name, entry) {
      return inTurn(async () => {
        usable(key);
        if (!open.has(key)) {
          await call(key, 'begin', { file: fileOf(key), dataFile });
          open.add(key);
        }
        await call(key, 'add', { name, ...entry }, [entry.area, entry.record]);
      });
    },
    // Gives the zip's Blob: none when it went into a file, or took no entry.
    end(key) {
      return inTurn(async () => {
        usable(key);
        if (!open.delete(key)) return null;
        const { blob } = await call(key, 'end', {});
        return blob;
      });
    },
    abort(key) {
      return inTurn(async () => {
        if (open.delete(key)) await worker.call('abort', { key });
      });
    },
  };
}
