// Zipped ROMs, as a worker reads them: a range of the zip at a time, so that
// a zip is read from its central directory, and of its entries only the
// ROM's. `read(start, end)` gives those bytes of the zip.

import { Inflate, ZipPassThrough } from 'fflate';
import { baseName, isRomEntry, romExtensions } from '../shared/rom_files.js';
import { flags, full16, full32, methods, signatures, sizes, zip64Tag } from '../shared/zip_records.js';

const maxCommentSize = 0xffff;
// A ROM's zip lists a few files: a larger directory is no ROM's.
const maxDirectorySize = 1024 * 1024;
// The compressed ROM is read this much at a time.
const chunkSize = 1024 * 1024;

// A zip that can not be what it claims: the sentence ends the ROM's row.
const broken = (reason) => Object.assign(new Error(reason), { zipProblem: true });
const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// Names are UTF-8 where the entry says so, and otherwise taken byte for byte.
const nameOf = (bytes, entryFlags) => ((entryFlags & flags.utf8Name)
  ? new TextDecoder().decode(bytes) : String.fromCharCode(...bytes));

// Where the central directory is, from the end record (and its 64-bit extension).
async function directoryPlace(read, size) {
  const tailStart = Math.max(0, size - sizes.endRecord - maxCommentSize - sizes.zip64Locator);
  const tail = await read(tailStart, size);
  const at = view(tail);
  let end = tail.length - sizes.endRecord;
  while (end >= 0 && at.getUint32(end, true) !== signatures.endRecord) end -= 1;
  if (end < 0) throw broken('it has no central directory');
  const place = { count: at.getUint16(end + 10, true), size: at.getUint32(end + 12, true),
    offset: at.getUint32(end + 16, true) };
  if (place.count !== full16 && place.size !== full32 && place.offset !== full32) return place;
  const locator = end - sizes.zip64Locator;
  if (locator < 0 || at.getUint32(locator, true) !== signatures.zip64Locator) {
    throw broken('its 64-bit directory is missing');
  }
  const recordAt = Number(at.getBigUint64(locator + 8, true));
  const record = view(await read(recordAt, recordAt + sizes.zip64End));
  if (record.byteLength < sizes.zip64End || record.getUint32(0, true) !== signatures.zip64End) {
    throw broken('its 64-bit directory is damaged');
  }
  return { count: Number(record.getBigUint64(32, true)), size: Number(record.getBigUint64(40, true)),
    offset: Number(record.getBigUint64(48, true)) };
}

// The 64-bit values of an entry, from its extra field, where its own fields are full.
function widen(entry, extra) {
  for (let at = 0; at + 4 <= extra.byteLength;) {
    const [tag, length] = [extra.getUint16(at, true), extra.getUint16(at + 2, true)];
    if (tag === zip64Tag) {
      let field = at + 4;
      for (const key of ['size', 'compressedSize', 'offset']) {
        if (entry[key] === full32 && field + 8 <= at + 4 + length) {
          entry[key] = Number(extra.getBigUint64(field, true));
          field += 8;
        }
      }
    }
    at += 4 + length;
  }
}

// The central directory's entries: { name, flags, method, crc, compressedSize, size, offset }.
async function entriesOf(read, size) {
  const place = await directoryPlace(read, size);
  if (place.size > maxDirectorySize) throw broken('it lists more files than a ROM\'s zip');
  if (place.offset + place.size > size) throw broken('its directory lies past its end');
  const bytes = await read(place.offset, place.offset + place.size);
  const at = view(bytes);
  const entries = [];
  let offset = 0;
  for (let i = 0; i < place.count; i += 1) {
    if (offset + sizes.directoryEntry > bytes.length || at.getUint32(offset, true) !== signatures.directoryEntry) {
      throw broken('its directory is damaged');
    }
    const [nameSize, extraSize, commentSize] = [28, 30, 32].map((field) => at.getUint16(offset + field, true));
    const nameStart = offset + sizes.directoryEntry;
    if (nameStart + nameSize + extraSize > bytes.length) throw broken('its directory is damaged');
    const flags = at.getUint16(offset + 8, true);
    const entry = {
      name: nameOf(bytes.subarray(nameStart, nameStart + nameSize), flags), flags,
      method: at.getUint16(offset + 10, true), crc: at.getUint32(offset + 16, true),
      compressedSize: at.getUint32(offset + 20, true), size: at.getUint32(offset + 24, true),
      offset: at.getUint32(offset + 42, true),
    };
    widen(entry, view(bytes.subarray(nameStart + nameSize, nameStart + nameSize + extraSize)));
    entries.push(entry);
    offset = nameStart + nameSize + extraSize + commentSize;
  }
  return entries;
}

// The one ROM among the entries.
function romEntry(zipName, entries) {
  const roms = entries.filter((entry) => isRomEntry(entry.name));
  if (roms.length === 0) throw broken(`${zipName} holds no ROM (${romExtensions.join(', ')}).`);
  if (roms.length > 1) throw broken(`${zipName} holds ${roms.length} ROMs; put one ROM in each zip.`);
  return roms[0];
}

// A sentence for the ROM's row, whatever went wrong.
function problemOf(zipName, error) {
  if (error.name === 'ChangedError') return error.message;
  if (!error.zipProblem) return `${zipName} could not be read: ${error.message}`;
  return /\.$/.test(error.message) ? error.message : `${zipName} could not be opened as a zip: ${error.message}.`;
}

// The ROM inside a zip, by name and size, nothing unpacked: { romName, romSize } or { problem }.
export async function inspect(read, zipName, size) {
  try {
    const rom = romEntry(zipName, await entriesOf(read, size));
    return { romName: baseName(rom.name), romSize: rom.size };
  } catch (error) {
    return { problem: problemOf(zipName, error) };
  }
}

// The bytes of the one ROM inside a zip, the first `limit` of them, checked
// against its CRC-32 over all of them: { romName, romSize, bytes } or
// { problem }. `onPiece`, if given, is handed every piece as it is unpacked.
export async function unzipRom(read, zipName, size, limit, onPiece = () => {}) {
  try {
    const rom = romEntry(zipName, await entriesOf(read, size));
    if (rom.flags & flags.encrypted) throw broken(`${zipName} is encrypted: unpack it first.`);
    if (rom.method !== methods.stored && rom.method !== methods.deflated) {
      throw broken(`${zipName} is packed in a way that the page does not read (method ${rom.method}): unpack it first.`);
    }
    const header = view(await read(rom.offset, rom.offset + sizes.localHeader));
    if (header.byteLength < sizes.localHeader || header.getUint32(0, true) !== signatures.localHeader) {
      throw broken('its entry for the ROM is damaged');
    }
    const dataStart = rom.offset + sizes.localHeader + header.getUint16(26, true) + header.getUint16(28, true);
    if (dataStart + rom.compressedSize > size) throw broken('its ROM lies past its end');

    const bytes = new Uint8Array(Math.min(rom.size, limit));
    let unpacked = 0;
    const check = new ZipPassThrough('');
    check.ondata = () => {};
    const take = (chunk, last) => {
      check.push(chunk, last);
      onPiece(chunk);
      if (unpacked < bytes.length) bytes.set(chunk.subarray(0, bytes.length - unpacked), unpacked);
      unpacked += chunk.length;
    };
    const inflater = rom.method === methods.deflated ? new Inflate(take) : null;
    for (let at = dataStart, end = dataStart + rom.compressedSize; at < end || at === dataStart;) {
      const next = Math.min(end, at + chunkSize);
      const chunk = await read(at, next);
      try {
        if (inflater) inflater.push(chunk, next === end);
        else take(chunk, next === end);
      } catch (error) {
        throw broken(`${zipName} is damaged: ${rom.name} could not be unpacked (${error.message}).`);
      }
      at = next;
      if (at === end) break;
    }
    if (unpacked !== rom.size || (check.crc >>> 0) !== rom.crc) {
      throw broken(`${zipName} is damaged: ${rom.name} does not match its check.`);
    }
    return { romName: baseName(rom.name), romSize: rom.size, bytes };
  } catch (error) {
    return { problem: problemOf(zipName, error) };
  }
}
