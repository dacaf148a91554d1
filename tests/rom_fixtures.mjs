// What the page's tests make ROMs as people keep them of: cartridges with a
// header, copier dumps of a plain ROM, and IPS and BPS patches from one ROM
// to another.
import zlib from 'node:zlib';

const KiB = 1024;

// The endings of ROMs' names as the tool's intake takes them (src/intake/file_kind.hpp), as the page names them.
export const romEndings = ['.md', '.bin', '.gen', '.smd', '.68k', '.sgd', '.mgd'];

// A cartridge with a whole header: its checksum is the sum of the words from
// 0x200 on, unless `checksum` says otherwise.
export function cartridge({ overseas, domestic = '', serial = '', regions = '', body, checksum }) {
  const bytes = new Uint8Array(0x200 + body.length).fill(0x20);
  bytes.set(body, 0x200);
  const put = (at, size, text) => bytes.set(new TextEncoder().encode(text.padEnd(size).slice(0, size)), at);
  put(0x100, 16, 'SEGA MEGA DRIVE');
  put(0x120, 48, domestic);
  put(0x150, 48, overseas);
  put(0x180, 14, serial);
  put(0x1f0, 16, regions);
  let sum = 0;
  for (let at = 0x200; at < bytes.length; at += 2) sum = (sum + (bytes[at] << 8 | (bytes[at + 1] ?? 0))) & 0xffff;
  const stored = checksum ?? sum;
  bytes.set([stored >> 8, stored & 0xff], 0x18e);
  return bytes;
}

// A ROM's CRC-32 as the page shows it.
export const crcOf = (bytes) => zlib.crc32(bytes).toString(16).padStart(8, '0');

// ---- copier dumps: a 512-byte header, then 16 KiB blocks, each with the
// block's odd bytes in its first half and its even bytes in its second ----

const copierBlock = 16 * KiB;
function copierHeader(interleaved) {
  const header = new Uint8Array(512);
  if (interleaved) {
    header[1] = 3;
    header.set([0xaa, 0xbb], 8);
  }
  return header;
}
export function interleaved(rom) {
  const dump = new Uint8Array(512 + rom.length);
  dump.set(copierHeader(true));
  for (let block = 0; block < rom.length; block += copierBlock) {
    for (let i = 0; i < copierBlock / 2; i += 1) {
      dump[512 + block + i] = rom[block + 2 * i + 1];
      dump[512 + block + copierBlock / 2 + i] = rom[block + 2 * i];
    }
  }
  return dump;
}
export const headered = (rom) => Buffer.concat([copierHeader(false), rom]);

// ---- patches, written from the formats alone ----

const ascii = (text) => [...text].map((c) => c.charCodeAt(0));
function putBigEndian(out, value, size) {
  for (let shift = 8 * (size - 1); shift >= 0; shift -= 8) out.push((value >>> shift) & 0xff);
}

// IPS: a record for each run of bytes that differ, a run of one byte as an
// RLE record, and the truncation extension where the target is shorter.
export function ipsPatch(source, target) {
  const out = ascii('PATCH');
  for (let at = 0; at < target.length;) {
    if (at < source.length && source[at] === target[at]) {
      at += 1;
      continue;
    }
    let run = 1;
    while (at + run < target.length && target[at + run] === target[at] && run < 0xffff) run += 1;
    putBigEndian(out, at, 3);
    if (run >= 8) {
      putBigEndian(out, 0, 2);
      putBigEndian(out, run, 2);
      out.push(target[at]);
      at += run;
      continue;
    }
    let end = at;
    while (end < target.length && end - at < 0xffff && (end >= source.length || source[end] !== target[end])) end += 1;
    putBigEndian(out, end - at, 2);
    out.push(...target.subarray(at, end));
    at = end;
  }
  out.push(...ascii('EOF'));
  if (target.length < source.length) putBigEndian(out, target.length, 3);
  return Uint8Array.from(out);
}

// BPS: SourceRead where the bytes stay, TargetRead for the others, and the
// CRC-32s of the source, the target and the patch.
export function bpsPatch(source, target) {
  const out = ascii('BPS1');
  const number = (value) => {
    for (let left = value; ;) {
      const low = left % 128;
      left = Math.floor(left / 128);
      if (left === 0) {
        out.push(low | 0x80);
        return;
      }
      out.push(low);
      left -= 1;
    }
  };
  [source.length, target.length, 0].forEach(number);
  for (let at = 0; at < target.length;) {
    const same = (i) => i < source.length && source[i] === target[i];
    const kept = same(at);
    let end = at;
    while (end < target.length && same(end) === kept) end += 1;
    number((end - at - 1) * 4 + (kept ? 0 : 1));
    if (!kept) out.push(...target.subarray(at, end));
    at = end;
  }
  const crc = (bytes) => {
    const value = zlib.crc32(bytes);
    out.push(value & 0xff, (value >>> 8) & 0xff, (value >>> 16) & 0xff, value >>> 24);
  };
  crc(source);
  crc(target);
  crc(Uint8Array.from(out));
  return Uint8Array.from(out);
}
