// The zip records around entries whose data is deflated already. Each
// entry's CRC-32 and sizes are known before its data, so its local header
// holds them and the zip goes out in one pass, never written twice; the
// 64-bit extension (Zip64) stands wherever a size, an offset or the count of
// entries needs it, so that a zip of any size is whole. No zip library fits
// here: fflate writes no Zip64, and zlib's minizip goes back into each local
// header once the entry is written, which a zip streamed into Blobs cannot.

import { flags, full16, full32, methods, signatures, sizes, zip64Tag } from '../shared/zip_records.js';

const { utf8Name } = flags;
const { deflated } = methods;
const [plainVersion, zip64Version] = [20, 45];
// Made on Unix, a regular file readable by all: Info-ZIP's unzip takes a name
// from an entry made on MS-DOS for a code page of DOS's, UTF-8 flag or not,
// and garbles every name that is not ASCII.
const unixHost = 3;
const madeBy = (unixHost << 8) | zip64Version;
const regularFile = (0o100644 << 16) >>> 0;

// A record written field by field, least significant byte first, as zips are.
function record(size) {
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  let at = 0;
  const put = {
    u16(value) { view.setUint16(at, value, true); at += 2; return put; },
    u32(value) { view.setUint32(at, value, true); at += 4; return put; },
    u64(value) { view.setBigUint64(at, BigInt(value), true); at += 8; return put; },
    bytes(value) { bytes.set(value, at); at += value.length; return put; },
    done: () => bytes,
  };
  return put;
}

// The date and time of `date` as a zip's DOS fields, in local time.
function dosTime(date) {
  const year = Math.max(1980, date.getFullYear());
  return {
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1),
    date: ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
  };
}

// The 64-bit extra field of a directory entry: the values that do not fit their 32-bit fields, in its order.
function zip64Extra(values) {
  const wide = values.filter((value) => value >= full32);
  if (wide.length === 0) return new Uint8Array(0);
  const extra = record(4 + 8 * wide.length).u16(zip64Tag).u16(8 * wide.length);
  wide.forEach((value) => extra.u64(value));
  return extra.done();
}
const narrow = (value) => Math.min(value, full32);
// The 64-bit field of a local header: the size, then the compressed size.
const bothSizes = (size, compressedSize) => record(4 + 16).u16(zip64Tag).u16(16).u64(size).u64(compressedSize).done();

// A zip whose bytes go to `emit(chunk)` in order, chunk by chunk.
export function zipWriter(emit) {
  let offset = 0;
  const directory = [];
  let directorySize = 0;
  const out = (chunk) => {
    offset += chunk.length;
    emit(chunk);
  };

  return {
    // One entry: `data` its deflated pieces in order, `size` the bytes they inflate to.
    add({ name, crc, size, data, when = new Date() }) {
      const nameBytes = new TextEncoder().encode(name);
      const flags = /^[\x20-\x7e]*$/.test(name) ? 0 : utf8Name;
      const compressedSize = data.reduce((sum, piece) => sum + piece.length, 0);
      const { time, date } = dosTime(when);
      // In a local header the 64-bit field holds both sizes, or is not there.
      const localZip64 = size >= full32 || compressedSize >= full32;
      const localExtra = localZip64 ? bothSizes(size, compressedSize) : new Uint8Array(0);
      const version = localZip64 || offset >= full32 ? zip64Version : plainVersion;
      const headerAt = offset;
      out(record(sizes.localHeader + nameBytes.length + localExtra.length)
        .u32(signatures.localHeader).u16(version).u16(flags).u16(deflated).u16(time).u16(date)
        .u32(crc >>> 0).u32(localZip64 ? full32 : compressedSize).u32(localZip64 ? full32 : size)
        .u16(nameBytes.length).u16(localExtra.length).bytes(nameBytes).bytes(localExtra).done());
      data.forEach(out);
      const extra = zip64Extra([size, compressedSize, headerAt]);
      const entry = record(sizes.directoryEntry + nameBytes.length + extra.length)
        .u32(signatures.directoryEntry).u16(madeBy).u16(version).u16(flags).u16(deflated)
        .u16(time).u16(date).u32(crc >>> 0).u32(narrow(compressedSize)).u32(narrow(size))
        .u16(nameBytes.length).u16(extra.length).u16(0).u16(0).u16(0).u32(regularFile).u32(narrow(headerAt))
        .bytes(nameBytes).bytes(extra).done();
      directory.push(entry);
      directorySize += entry.length;
    },

    // The central directory and the end records.
    end() {
      const directoryAt = offset;
      directory.forEach(out);
      const count = directory.length;
      if (count >= full16 || directoryAt >= full32 || directorySize >= full32) {
        const zip64EndAt = offset;
        out(record(sizes.zip64End).u32(signatures.zip64End).u64(sizes.zip64End - 12).u16(madeBy)
          .u16(zip64Version).u32(0).u32(0).u64(count).u64(count).u64(directorySize).u64(directoryAt).done());
        out(record(sizes.zip64Locator).u32(signatures.zip64Locator).u32(0).u64(zip64EndAt).u32(1).done());
      }
      out(record(sizes.endRecord).u32(signatures.endRecord).u16(0).u16(0)
        .u16(Math.min(count, full16)).u16(Math.min(count, full16))
        .u32(narrow(directorySize)).u32(narrow(directoryAt)).u16(0).done());
      directory.length = 0;
    },

  };
}
