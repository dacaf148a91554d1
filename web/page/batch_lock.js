// The lock on what is chosen: from a click on the button until its batch
// ends (while a picker or the question about a folder's files waits, too),
// no file is chosen anew and no row's name, patch or plainness changes, so
// that the batch makes what was there at the click. Cancel ends the batch.
import { lockRows } from './rows_view.js';

let held = null; // { controller, rows: a Set of the rows locked }
let released = Promise.resolve();
let release = () => {};

export const locked = () => held !== null;
// Resolves once no batch holds the lock.
export const unlocked = () => released;

// Locks `rows` (the rows' drawn parts) for a batch; gives the AbortSignal that Cancel aborts.
export function lock(rows) {
  held = { controller: new AbortController(), rows: new Set(rows) };
  released = new Promise((resolve) => { release = resolve; });
  lockRows(rows, true);
  return held.controller.signal;
}

// Rows drawn since the click (the rest of a thousand being made) are locked too.
export function lockAlso(rows) {
  if (!held) return;
  const added = rows.filter((shown) => !held.rows.has(shown));
  lockRows(added, true);
  added.forEach((shown) => held.rows.add(shown));
}

export function unlock() {
  if (!held) return;
  lockRows([...held.rows], false);
  held = null;
  release();
}

export const cancel = () => held?.controller.abort();
