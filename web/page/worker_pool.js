// The page's side of its workers. Each is started from its role's code in
// worker-code.js (a page opened from disk may start a worker only from a
// Blob), which holds only what that role uses, and answers each request once
// (worker_loop.js). The page reads the chosen files for them: WebKit reads
// no chosen file in a worker of a page opened from disk.
import dolMakerCode from '../worker/dol_maker.js?worker-bundle';
import zipWorkerCode from '../worker/zip_worker.js?worker-bundle';
import { readAsChosen } from './as_chosen.js';

// Each role's code, bundled by the build into one script, held here as text.
const roleCode = { make: dolMakerCode, zip: zipWorkerCode };

const shared = new Map(); // key → a chosen file that workers may read
let nextKey = 0;

// A key by which workers read `file`; every key is let go by forgetFiles.
export function shareFile(file) {
  const key = nextKey;
  nextKey += 1;
  shared.set(key, file);
  return key;
}
export const forgetFiles = () => shared.clear();

async function answerRead(worker, { id, file, start, end }) {
  try {
    const chosen = shared.get(file);
    if (!chosen) throw new Error('it is no longer chosen');
    const bytes = await readAsChosen(chosen, start, end);
    worker.postMessage({ readId: id, bytes }, [bytes]);
  } catch (error) {
    worker.postMessage({ readId: id, error: { name: error.name, message: error.message } });
  }
}

const errorOf = ({ name, message }) => Object.assign(new Error(message), { name });

// One worker of `role`: call(type, fields, transfer) gives its answer's result.
export function start(role) {
  const url = URL.createObjectURL(new Blob([roleCode[role]], { type: 'text/javascript' }));
  const worker = new Worker(url, { name: role });
  const waiting = new Map();
  let next = 0;
  let stopped = null;
  const stop = (error) => {
    stopped ??= error;
    URL.revokeObjectURL(url);
    for (const { reject } of waiting.values()) reject(stopped);
    waiting.clear();
  };
  worker.onmessage = ({ data }) => {
    if (data.ready) {
      URL.revokeObjectURL(url); // the worker has its code
    } else if (data.read) {
      answerRead(worker, data.read);
    } else {
      const { resolve, reject } = waiting.get(data.id);
      waiting.delete(data.id);
      if (data.error) reject(errorOf(data.error));
      else resolve(data.result);
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    stop(new Error(event.message || `a worker (${role}) stopped`));
  };
  return {
    call(type, fields = {}, transfer = []) {
      if (stopped) return Promise.reject(stopped);
      return new Promise((resolve, reject) => {
        const id = next;
        next += 1;
        waiting.set(id, { resolve, reject });
        worker.postMessage({ ...fields, type, id }, transfer);
      });
    },
    broken: () => stopped !== null,
    end() {
      worker.terminate();
      stop(new Error(`the ${role} worker was ended`));
    },
  };
}

// Workers of one role, up to `size`: each started when more are wanted,
// one at a time (started at once, they would hold the page's thread for
// tens of milliseconds); those beyond `kept` are ended once idle for `idleTime`.
export function pool(role, { size, kept = 1, idleTime = 20_000 }) {
  const workers = [];
  let wanted = 0;
  let idleTimer = null;
  let held = null; // { type, fields }: what every worker must hold before any call

  const holding = (worker) => {
    const done = worker.call(held.type, held.fields);
    done.catch(() => {});
    return done;
  };

  function grow() {
    if (workers.length >= wanted) return;
    const worker = start(role);
    worker.asked = 0; // calls given to it, answered or not
    worker.ready = held ? holding(worker) : Promise.resolve();
    workers.push(worker);
    setTimeout(grow);
  }

  function endIdle() {
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      for (const worker of workers.slice(kept)) {
        if (worker.asked > 0) {
          endIdle();
          return;
        }
        worker.end();
        workers.splice(workers.indexOf(worker), 1);
      }
      wanted = Math.min(wanted, workers.length);
    }, idleTime);
  }

  return {
    size,
    // Starts workers up to `count` (all of them by default).
    want(count = size) {
      wanted = Math.max(wanted, Math.min(count, size));
      for (const broken of workers.filter((worker) => worker.broken())) workers.splice(workers.indexOf(broken), 1);
      if (workers.length === 0) grow();
      else setTimeout(grow);
    },
    // What every worker must hold before any later call (the data file,
    // say): sent to each one started so far, and to each started later.
    // Gives the first one's answer.
    hold(type, fields) {
      held = { type, fields };
      if (workers.length === 0) {
        this.want(1);
        return workers[0].ready;
      }
      const answers = workers.map((worker) => {
        worker.ready = worker.ready.catch(() => {}).then(() => holding(worker));
        return worker.ready;
      });
      return answers[0];
    },
    // The least busy worker's answer, once it holds what it must: the first
    // one while all are idle.
    call(type, fields, transfer) {
      if (workers.length === 0) this.want(1);
      return this.callOn(workers.reduce((best, other) => (other.asked < best.asked ? other : best)), type, fields, transfer);
    },
    // The first worker's answer: the one kept, that a lone call goes to.
    callFirst(type, fields, transfer) {
      if (workers.length === 0) this.want(1);
      return this.callOn(workers[0], type, fields, transfer);
    },
    callOn(worker, type, fields, transfer) {
      worker.asked += 1;
      const answer = worker.ready.then(() => worker.call(type, fields, transfer));
      answer.catch(() => {}).finally(() => {
        worker.asked -= 1;
        endIdle();
      });
      return answer;
    },
  };
}
