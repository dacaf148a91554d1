// How the page and its workers speak, whichever the worker's role: a call
// is { id, type, args } and its answer { id, outcome }; an outcome is
// { ok: true, ...what the call gives } or { ok: false, problem } (a
// problem as problems.js makes it). A worker calls the page the same way:
// for a range of a chosen file (WebKit reads no chosen file in a worker of
// a page opened from disk), and once, with no answer, when it has its code.

import { ProblemError } from './problems.js';

// The page's own calls, made by every worker.
export const pageCalls = Object.freeze({
  // { file, start, end } → { bytes }: those bytes of the chosen file `file` (a key the page gave).
  read: 'read',
  // No answer: the worker has its code, so the page may let go of its URL.
  started: 'started',
});

// What an answer hands over rather than copies: a role's answer lists it under this key.
export const transferred = Symbol('transferred');

// The answer to call `id`: the role's fields, or the problem it threw.
export const answerOf = (id, outcome) => ({ id, outcome });
export const good = (fields = {}) => ({ ...fields, ok: true });
export const bad = (told) => ({ ok: false, problem: told });

// The fields of an outcome, or its problem thrown.
export function fieldsOf(outcome) {
  if (!outcome.ok) throw new ProblemError(outcome.problem);
  return outcome;
}

// Checks that `role` answers every call of `calls`, and only those.
export function checkRole(name, calls, role) {
  const wanted = Object.values(calls).sort().join();
  const given = Object.keys(role).sort().join();
  if (wanted !== given) throw new Error(`the ${name} role answers ${given}, not ${wanted}`);
}
