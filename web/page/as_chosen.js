// A chosen file's bytes as they were when it was chosen, or a refusal in the
// page's own words. Chromium refuses to read a file changed on disk since
// (NotReadableError), WebKit as if it were gone (NotFoundError), which is
// also what a file taken away gives; Firefox reads it as it is now, cut to the
// size it had, except when the File is read whole, which gives its present
// size: so a read of the whole file is taken whole, and a read that does not
// give the bytes asked for tells of a change.

import { fail } from '../shared/problems.js';

const changed = (file, code = 'file-changed') => fail(code, { file: file.name }, 'rom');
const refusals = {
  NotReadableError: (file) => changed(file),
  NotFoundError: (file) => changed(file, 'file-changed-or-gone'),
};

// The bytes [start, end) of the chosen `file`.
export async function readAsChosen(file, start, end) {
  const last = Math.min(end, file.size);
  let bytes;
  try {
    bytes = start === 0 && last === file.size ? await file.arrayBuffer() : await file.slice(start, last).arrayBuffer();
  } catch (error) {
    throw refusals[error.name]?.(file) ?? error;
  }
  if (bytes.byteLength !== Math.max(0, last - start)) throw changed(file);
  return bytes;
}
