// The message loop of every worker of the page, as shared/worker_calls.js
// says: each call { id, type, args } of the role's contract is answered
// once, { id, outcome }, whatever the role's method gives or throws. A
// worker reads a chosen file by calling the page for a range of it.

import { answerOf, bad, checkRole, good, pageCalls, transferred } from '../shared/worker_calls.js';
import { ProblemError, problemOf } from '../shared/problems.js';

// Serves the role `name`, whose methods `makeRole({ readRange })` gives, one for each of `calls`.
export function serveRole(name, calls, makeRole) {
  const reads = new Map();
  let nextRead = 0;

  // The bytes of [start, end) of the chosen file `file` (a key the page gave).
  const readRange = (file, start, end) => new Promise((resolve, reject) => {
    const id = nextRead;
    nextRead += 1;
    reads.set(id, { resolve, reject });
    self.postMessage({ id, type: pageCalls.read, args: { file, start, end } });
  });

  const role = makeRole({ readRange });
  checkRole(name, calls, role);
  self.postMessage({ id: null, type: pageCalls.started, args: {} }); // the page may let go of this code's URL

  self.onmessage = async ({ data: { id, type, args, outcome } }) => {
    if (outcome) {
      const waiting = reads.get(id);
      reads.delete(id);
      if (outcome.ok) waiting?.resolve(new Uint8Array(outcome.bytes));
      else waiting?.reject(new ProblemError(outcome.problem));
      return;
    }
    try {
      const { [transferred]: transfer = [], ...fields } = await role[type](args);
      self.postMessage(answerOf(id, good(fields)), transfer);
    } catch (error) {
      self.postMessage(answerOf(id, bad(problemOf(error))));
    }
  };
}
