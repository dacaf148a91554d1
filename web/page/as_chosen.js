// A chosen file's bytes as they were when it was chosen, or a refusal in the
// page's own words. Chromium refuses to read a file changed on disk since
// (NotReadableError), WebKit as if it were gone (NotFoundError), which is
// also what a file taken away gives; Firefox reads it as it is now, cut to the
// size it had, except when the File is read whole, which gives its present
// size: so a read of the whole file is taken whole, and a read that does not
// give the bytes asked for tells of a change.

const changedError = (file, text = 'changed after it was chosen') =>
  Object.assign(new Error(`${file.name} ${text}: choose it again.`), { name: 'ChangedError' });
const refusals = {
  NotReadableError: (file) => changedError(file),
  NotFoundError: (file) => changedError(file, 'is no longer as it was chosen (changed, moved or taken away)'),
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
  if (bytes.byteLength !== Math.max(0, last - start)) throw changedError(file);
  return bytes;
}
