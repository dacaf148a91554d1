// What the last batch left on the page: its rows' outcomes, the DOLs held
// for their own downloads (batch.js), its summary and its zip parts' links.
// Files added or a row removed take back the summary and the zips, which
// no longer tell what is chosen, and leave each row's own DOL; another data
// file takes all of it back; a row whose DOL would now be another takes
// back its own DOL, and the zips that hold it as it was.
import * as batches from './batch.js';
import { clearLinks, hideProgress } from './batch_view.js';
import { say } from './page_view.js';
import { clearRow, isShown } from './rows_view.js';

let parts = null; // the zip parts of the last batch (deliveries.js), for their links

export const lastParts = () => parts;
export const keepParts = (delivery) => { parts = delivery; };

function dropZipLinks() {
  for (const part of parts?.parts ?? []) if (part.url) URL.revokeObjectURL(part.url);
  parts = null;
  clearLinks();
}

export function dropResult() {
  dropZipLinks();
  hideProgress();
}

export const anyShown = (rows) => rows.some((row) => isShown(row.shown));

export function forget(rows) {
  batches.forgetAll();
  dropZipLinks();
  hideProgress();
  rows.forEach((row) => clearRow(row.shown));
}

// `row`'s DOL taken back, `said` (a message) saying why.
export function takeBack(row, said) {
  batches.forget(row);
  clearRow(row.shown);
  if (parts) dropZipLinks();
  say(said);
}
