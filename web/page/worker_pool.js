// The page's side of its workers. Each is started from its role's script,
// which the build bundles and holds here as text (a page opened from disk
// may start a worker only from a Blob), and answers each call once, as
// shared/worker_calls.js says. The page reads the chosen files for them: WebKit
// reads no chosen file in a worker of a page opened from disk.

import dolMakerCode from '../worker/dol_maker.js?worker-bundle';
import zipWorkerCode from '../worker/zip_worker.js?worker-bundle';
import { answerOf, bad, fieldsOf, good, pageCalls } from '../shared/worker_calls.js';
import { fail, problem } from '../shared/problems.js';
import { readAsChosen } from './as_chosen.js';

const roleCode = { make: dolMakerCode, zip: zipWorkerCode };

const shared = new Map(); // key → a chosen file that workers may read
let nextKey = 0;

// A key by which workers read `file`; a key is let go by forgetFile, every one by forgetFiles.
export function shareFile(file) {
  const key = nextKey;
  nextKey += 1;
  shared.set(key, file);
  return key;
}
export const forgetFile = (key) => shared.delete(key);
export const forgetFiles = () => shared.clear();

async function answerRead(worker, id, { file, start, end }) {
  try {
    const chosen = shared.get(file);
    if (!chosen) throw fail('file-no-longer-chosen', {}, 'rom');
    const bytes = await readAsChosen(chosen, start, end);
    worker.postMessage(answerOf(id, good({ bytes })), [bytes]);
  } catch (error) {
    worker.postMessage(answerOf(id, bad(error.problem ?? problem('worker-failed', { reason: error.message }))));
  }
}

// One worker of `role`: call(type, args, transfer) gives its answer's fields,
// or throws its problem. A worker that breaks is ended, and every call on it
// fails; an answer to a call no longer awaited is dropped.
export function start(role) {
  const url = URL.createObjectURL(new Blob([roleCode[role]], { type: 'text/javascript' }));
  const worker = new Worker(url, { name: role });
  const waiting = new Map();
  let next = 0;
  let stopped = null;
  const stop = (error) => {
    stopped ??= error;
    URL.revokeObjectURL(url);
    worker.terminate();
    for (const { reject } of waiting.values()) reject(stopped);
    waiting.clear();
  };
  worker.onmessage = ({ data: { id, type, args, outcome } }) => {
    if (type === pageCalls.started) URL.revokeObjectURL(url); // the worker has its code
    else if (type === pageCalls.read) answerRead(worker, id, args);
    else {
      const call = waiting.get(id);
      waiting.delete(id);
      if (!call) return;
      try {
        call.resolve(fieldsOf(outcome));
      } catch (error) {
        call.reject(error);
      }
    }
  };
  worker.onerror = (event) => {
    event.preventDefault();
    stop(fail('worker-stopped', { role, reason: event.message ?? '' }, 'batch'));
  };
  return {
    call(type, args = {}, transfer = []) {
      if (stopped) return Promise.reject(stopped);
      return new Promise((resolve, reject) => {
        const id = next;
        next += 1;
        waiting.set(id, { resolve, reject });
        worker.postMessage({ id, type, args }, transfer);
      });
    },
    broken: () => stopped !== null,
    end: () => stop(fail('worker-ended', { role }, 'batch')),
  };
}

// Workers of one role, up to `size`: each started when more are wanted,
// one at a time (started at once, they would hold the page's thread for
// tens of milliseconds); those beyond `kept` are ended once idle for
// `idleTime`, unless `busy()` says the pool holds work in them (an open zip).
// `onStart(worker)` is told of each worker started.
export function pool(role, { size, kept = 1, idleTime = 20_000, busy = () => false, onStart = () => {} }) {
  const workers = [];
  let started = 0; // each worker's number, in the order started
  let wanted = 0;
  // Calls go to the first `limit` workers alone: those past it are no help.
  let limit = size;
  let idleTimer = null;
  let held = null; // { type, args }: what every worker must hold before any call
  const bound = new Map(); // key → the worker that its calls go to (callFor)

  const holding = (worker) => {
    const done = worker.call(held.type, held.args);
    done.catch(() => {});
    return done;
  };

  function dropBroken() {
    for (const broken of workers.filter((worker) => worker.broken())) workers.splice(workers.indexOf(broken), 1);
  }

  function grow() {
    dropBroken();
    if (workers.length >= wanted) return;
    const worker = start(role);
    worker.asked = 0; // calls given to it, answered or not
    worker.number = started;
    started += 1;
    onStart(worker, workers.filter((other) => !other.broken()));
    worker.ready = held ? holding(worker) : Promise.resolve();
    workers.push(worker);
    setTimeout(grow);
  }

  function endIdle() {
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      if (busy()) {
        endIdle();
        return;
      }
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

  // A call with no worker started yet (files chosen before the data file) starts one.
  const usable = () => {
    dropBroken();
    if (workers.length === 0) {
      wanted = Math.max(wanted, 1);
      grow();
    }
    return workers.slice(0, Math.max(1, limit));
  };
  // The first of the least busy: the first one while all are idle.
  const leastAsked = (choice) => choice.reduce((best, other) => (other.asked < best.asked ? other : best));

  return {
    size,
    // Workers started, and each one's readiness (the data file held).
    count: () => workers.length,
    ready: () => Promise.all(workers.map((worker) => worker.ready.catch(() => {}))),
    // Starts workers up to `count` (all of them by default).
    want(count = size) {
      wanted = Math.max(wanted, Math.min(count, size));
      limit = Math.max(limit, wanted);
      dropBroken();
      if (workers.length === 0) grow();
      else setTimeout(grow);
    },
    // Calls go to `count` workers alone from now on; the others are ended once idle.
    settle(count) {
      limit = Math.max(1, count);
      wanted = Math.min(wanted, limit);
      endIdle();
    },
    // What every worker must hold before any later call (the data file,
    // say): sent to each one started so far, and to each started later.
    // Gives the first one's answer.
    hold(type, args) {
      held = { type, args };
      dropBroken();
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
    call(type, args, transfer) {
      return this.callOn(leastAsked(usable()), type, args, transfer);
    },
    // Calls of one `key` (an archive's file) go to one worker while it
    // lives, in the order made, so that it reads a solid archive through
    // once; a new one takes the key when that one is gone.
    callFor(key, type, args, transfer) {
      const choice = usable();
      let worker = bound.get(key);
      if (!worker || !choice.includes(worker)) {
        worker = leastAsked(choice);
        bound.set(key, worker);
      }
      return this.callOn(worker, type, args, transfer);
    },
    // The worker that reads the solid blocks of `key` (an archive's file) while it lives, bound as callFor binds.
    readerFor(key) {
      const choice = usable();
      let worker = bound.get(key);
      if (!worker || !choice.includes(worker)) {
        worker = leastAsked(choice);
        bound.set(key, worker);
      }
      return worker;
    },
    // The least busy worker's answer, `reader` counted as busy meanwhile too
    // (it unpacks what the call needs), so that the calls go to the others first.
    callWith(reader, type, args, transfer) {
      const worker = leastAsked(usable());
      reader.asked += 1;
      const answer = this.callOn(worker, type, args, transfer);
      answer.catch(() => {}).finally(() => {
        reader.asked -= 1;
      });
      return answer;
    },
    // A new round of every key's calls (a batch) binds each key anew, to
    // the least busy worker then: archives listed while one worker ran are
    // spread over those running now.
    forgetBindings: () => bound.clear(),
    // The first worker's answer: the one kept, that a lone call goes to.
    callFirst(type, args, transfer) {
      return this.callOn(usable()[0], type, args, transfer);
    },
    callOn(worker, type, args, transfer) {
      worker.asked += 1;
      const answer = worker.ready.then(() => worker.call(type, args, transfer));
      answer.catch(() => {}).finally(() => {
        worker.asked -= 1;
        endIdle();
      });
      return answer;
    },
  };
}
