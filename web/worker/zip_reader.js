// Zipped ROMs, as a worker reads them: a range of the zip at a time, so that
// a zip is read from its central directory, and of its entries only the
// ROM's. `read(start, end)` gives those bytes of the zip. The deflate
// library and the largest ROM come from the caller, as `unpacking`:
//   inflater() gives { push(chunk, last) }, which gives the pieces that
//     `chunk` inflates to, and throws on a damaged stream, on bytes after
//     its end, and, given the `last` chunk, on a stream that does not end there;
//   crc32(bytes, crc) goes on with a CRC-32 from `crc` (0 to begin with);
//   largestRom: the size past which an entry is no ROM's, and is not unpacked.
// A problem is given by its code (shared/problems.js), with the zip's name.

import { baseName, isRomEntry, isZipEntry, romExtensions } from '../shared/rom_files.js';
import { isChange, problem } from '../shared/problems.js';
import { flags, full16, full32, methods, signatures, sizes, unicodePathTag, zip64Tag } from '../shared/zip_records.js';

const maxCommentSize = 0xffff;
// A ROM's zip lists a few files: a larger directory is no ROM's.
const maxDirectorySize = 1024 * 1024;
// The compressed ROM is read this much at a time.
const chunkSize = 1024 * 1024;
// and handed to the inflater this much at a time: deflate inflates 1 KiB to
// at most some 1,032 KiB, so a zip bomb is found out after little work.
const pushSize = 16 * 1024;

// A zip that can not be what it claims: the problem (by its code, with the
// zip's name and `params`) ends the ROM's row.
const broken = (code, params = {}) => Object.assign(new Error(code), { zipProblem: { code, params } });
const view = (bytes) => new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);

// The upper half of code page 437, which the zip format names for names
// without the UTF-8 flag; the lower half is ASCII.
const cp437Upper = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐'
  + '└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';
export const cp437 = (bytes) => String.fromCharCode(...bytes).replace(/[\x80-\xff]/gu,
  (character) => cp437Upper[character.charCodeAt(0) - 0x80]);

// The fields of an extra field: { tag, data }.
function* fieldsOf(extra) {
  for (let at = 0; at + 4 <= extra.byteLength;) {
    const [tag, length] = [extra.getUint16(at, true), extra.getUint16(at + 2, true)];
    const end = Math.min(extra.byteLength, at + 4 + length);
    yield { tag, data: new DataView(extra.buffer, extra.byteOffset + at + 4, end - at - 4) };
    at = end;
  }
}

// An entry's name: UTF-8 where its flag says so; otherwise Info-ZIP's
// Unicode Path field, where it was written for the name the header holds
// (its CRC-32 matches it), and CP437 where there is none.
function nameOf(bytes, entryFlags, extra, crc32) {
  if (entryFlags & flags.utf8Name) return new TextDecoder().decode(bytes);
  for (const { tag, data } of fieldsOf(extra)) {
    if (tag === unicodePathTag && data.byteLength >= 5 && data.getUint8(0) === 1
      && data.getUint32(1, true) === crc32(bytes, 0) >>> 0) {
      return new TextDecoder().decode(new Uint8Array(data.buffer, data.byteOffset + 5, data.byteLength - 5));
    }
  }
  return cp437(bytes);
}

// Where the central directory is, from the end record (and its 64-bit extension).
async function directoryPlace(read, size) {
  const tailStart = Math.max(0, size - sizes.endRecord - maxCommentSize - sizes.zip64Locator);
  const tail = await read(tailStart, size);
  const at = view(tail);
  let end = tail.length - sizes.endRecord;
  while (end >= 0 && at.getUint32(end, true) !== signatures.endRecord) end -= 1;
  if (end < 0) throw broken('zip-no-directory');
  const place = { count: at.getUint16(end + 10, true), size: at.getUint32(end + 12, true),
    offset: at.getUint32(end + 16, true) };
  if (place.count !== full16 && place.size !== full32 && place.offset !== full32) return place;
  const locator = end - sizes.zip64Locator;
  if (locator < 0 || at.getUint32(locator, true) !== signatures.zip64Locator) {
    throw broken('zip64-directory-missing');
  }
  const recordAt = Number(at.getBigUint64(locator + 8, true));
  const record = view(await read(recordAt, recordAt + sizes.zip64End));
  if (record.byteLength < sizes.zip64End || record.getUint32(0, true) !== signatures.zip64End) {
    throw broken('zip64-directory-damaged');
  }
  return { count: Number(record.getBigUint64(32, true)), size: Number(record.getBigUint64(40, true)),
    offset: Number(record.getBigUint64(48, true)) };
}

// The 64-bit values of a directory entry, from its extra field: only those
// whose own fields are full are there, in this order.
function widen(entry, extra) {
  for (const { tag, data } of fieldsOf(extra)) {
    if (tag !== zip64Tag) continue;
    let field = 0;
    for (const key of ['size', 'compressedSize', 'offset']) {
      if (entry[key] === full32 && field + 8 <= data.byteLength) {
        entry[key] = Number(data.getBigUint64(field, true));
        field += 8;
      }
    }
  }
}

// The central directory's entries: { name, flags, method, crc, compressedSize, size, offset }.
async function entriesOf(read, size, crc32) {
  const place = await directoryPlace(read, size);
  if (place.size > maxDirectorySize) throw broken('zip-directory-too-large');
  if (place.offset + place.size > size) throw broken('zip-directory-past-end');
  const bytes = await read(place.offset, place.offset + place.size);
  const at = view(bytes);
  const entries = [];
  let offset = 0;
  for (let i = 0; i < place.count; i += 1) {
    if (offset + sizes.directoryEntry > bytes.length || at.getUint32(offset, true) !== signatures.directoryEntry) {
      throw broken('zip-directory-damaged');
    }
    const [nameSize, extraSize, commentSize] = [28, 30, 32].map((field) => at.getUint16(offset + field, true));
    const nameStart = offset + sizes.directoryEntry;
    if (nameStart + nameSize + extraSize > bytes.length) throw broken('zip-directory-damaged');
    const entryFlags = at.getUint16(offset + 8, true);
    const extra = view(bytes.subarray(nameStart + nameSize, nameStart + nameSize + extraSize));
    const entry = {
      name: nameOf(bytes.subarray(nameStart, nameStart + nameSize), entryFlags, extra, crc32), flags: entryFlags,
      method: at.getUint16(offset + 10, true), crc: at.getUint32(offset + 16, true),
      compressedSize: at.getUint32(offset + 20, true), size: at.getUint32(offset + 24, true),
      offset: at.getUint32(offset + 42, true),
    };
    widen(entry, extra);
    entries.push(entry);
    offset = nameStart + nameSize + extraSize + commentSize;
  }
  return entries;
}

// The one ROM among the entries, refused at once where it can not be
// unpacked, or should not be: encrypted, packed another way, or larger than
// any cartridge.
function romEntry(entries, largestRom) {
  const roms = entries.filter((entry) => isRomEntry(entry.name));
  if (roms.length === 0 && entries.some((entry) => isZipEntry(entry.name))) {
    throw broken('zip-holds-zip');
  }
  if (roms.length === 0) throw broken('zip-no-rom', { extensions: romExtensions });
  if (roms.length > 1) throw broken('zip-many-roms', { count: roms.length });
  const [rom] = roms;
  if (rom.flags & flags.encrypted) throw broken('zip-encrypted');
  if (rom.method !== methods.stored && rom.method !== methods.deflated) {
    throw broken('zip-method', { method: rom.method });
  }
  if (rom.size > largestRom) {
    throw broken('zip-rom-too-large', { entry: rom.name });
  }
  return rom;
}

// The problem for the ROM's row, whatever went wrong.
function problemOf(zipName, error) {
  if (isChange(error.problem)) return error.problem;
  if (!error.zipProblem) return problem('file-unreadable', { file: zipName, reason: error.problem ?? error.message });
  return problem(error.zipProblem.code, { zip: zipName, ...error.zipProblem.params });
}

// The stored bytes as pieces: they end where the directory says, by their nature.
const storedPieces = () => ({ push: (chunk) => [chunk] });

export function zipReader(unpacking) {
  // Unpacks the ROM's entry whole, checking it as it goes: its stream ends
  // where the directory says, it inflates to no more than the directory's
  // size, and to bytes of the directory's CRC-32. Each piece goes to `take`.
  async function unpack(read, size, take) {
    const rom = romEntry(await entriesOf(read, size, unpacking.crc32), unpacking.largestRom);
    const header = view(await read(rom.offset, rom.offset + sizes.localHeader));
    if (header.byteLength < sizes.localHeader || header.getUint32(0, true) !== signatures.localHeader) {
      throw broken('zip-entry-damaged');
    }
    const localFlags = header.getUint16(6, true);
    if (localFlags & flags.encrypted) throw broken('zip-encrypted');
    const dataStart = rom.offset + sizes.localHeader + header.getUint16(26, true) + header.getUint16(28, true);
    if (dataStart + rom.compressedSize > size) throw broken('zip-rom-past-end');
    if (rom.method === methods.stored && rom.compressedSize !== rom.size) throw broken('zip-check-failed', { entry: rom.name });

    const inflater = rom.method === methods.deflated ? unpacking.inflater() : storedPieces();
    let unpacked = 0;
    let crc = 0;
    const end = dataStart + rom.compressedSize;
    for (let at = dataStart; at < end || at === dataStart;) {
      const next = Math.min(end, at + chunkSize);
      const chunk = await read(at, next);
      for (let from = 0; from < chunk.length || from === 0; from += pushSize) {
        let pieces;
        try {
          pieces = inflater.push(chunk.subarray(from, from + pushSize), next === end && from + pushSize >= chunk.length);
        } catch (error) {
          throw broken('zip-unpack-failed', { entry: rom.name, reason: error.problem ?? error.message });
        }
        for (const piece of pieces) {
          unpacked += piece.length;
          // A zip bomb, or a directory that lies, is stopped here.
          if (unpacked > rom.size) throw broken('zip-unpacks-too-much', { entry: rom.name });
          crc = unpacking.crc32(piece, crc);
          take(piece, rom);
        }
      }
      at = next;
      if (at === end) break;
    }
    if (unpacked !== rom.size || (crc >>> 0) !== rom.crc) throw broken('zip-check-failed', { entry: rom.name });
    return rom;
  }

  return {
    // The ROM inside a zip, by name and size, unpacked once to check it and
    // kept nowhere: { romName, romSize } or { problem }.
    async inspect(read, zipName, size) {
      try {
        const rom = await unpack(read, size, () => {});
        return { romName: baseName(rom.name), romSize: rom.size };
      } catch (error) {
        return { problem: problemOf(zipName, error) };
      }
    },

    // The bytes of the one ROM inside a zip, the first `limit` of them,
    // checked over all of them: { romName, romSize, bytes } or { problem }.
    async unzipRom(read, zipName, size, limit) {
      try {
        let bytes = null;
        let kept = 0;
        const rom = await unpack(read, size, (piece, entry) => {
          bytes ??= new Uint8Array(Math.min(entry.size, limit));
          if (kept < bytes.length) {
            const part = piece.subarray(0, bytes.length - kept);
            bytes.set(part, kept);
            kept += part.length;
          }
        });
        return { romName: baseName(rom.name), romSize: rom.size, bytes: bytes ?? new Uint8Array(0) };
      } catch (error) {
        return { problem: problemOf(zipName, error) };
      }
    },
  };
}
