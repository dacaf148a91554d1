// Whether a file already in a folder is the whole DOL that the tool makes
// now, told as cheaply as can be: its size, the bytes at its two ends (the
// data file's head and tail segments) and its cartridge record (the ROM's
// length and check bytes), against the DOL as the tool makes it. A byte
// changed inside the cartridge area is not looked for.

const endSize = 16;

const same = (a, b) => a.length === b.length && a.every((byte, index) => byte === b[index]);

// What tells the DOL `dol` ({ size, record: { at, size }, bytes(start, end) }):
// its size, and its bytes in those places, copied out.
export function toldBy(dol) {
  const places = [[0, Math.min(endSize, dol.size)], [Math.max(0, dol.size - endSize), dol.size],
    [dol.record.at, dol.record.at + dol.record.size]];
  return { size: dol.size, places: places.map(([start, end]) => ({ start, bytes: dol.bytes(start, end).slice() })) };
}

// Whether `file` (a Blob) is the DOL that `told` (toldBy's) tells.
export async function isWholeDol(file, told) {
  if (file.size !== told.size) return false;
  for (const { start, bytes } of told.places) {
    const onDisk = new Uint8Array(await file.slice(start, start + bytes.length).arrayBuffer());
    if (!same(onDisk, bytes)) return false;
  }
  return true;
}

// A DOL made as views ({ piece, size, bytes, value }, tool.js: the filler
// with no bytes, `size` of `value`), as toldBy takes it.
export function dolOfViews(views) {
  let size = 0;
  let record = { at: 0, size: 0 };
  for (const view of views) {
    if (view.piece === 'cartridge-record') record = { at: size, size: view.size };
    size += view.size;
  }
  const bytes = (start, end) => {
    const range = new Uint8Array(end - start);
    let at = 0;
    for (const view of views) {
      const from = Math.max(start - at, 0);
      const to = Math.min(end - at, view.size);
      if (from < to && view.bytes) range.set(view.bytes.subarray(from, to), at + from - start);
      else if (from < to) range.fill(view.value, at + from - start, at + to - start);
      at += view.size;
    }
    return range;
  };
  return { size, record, bytes };
}
