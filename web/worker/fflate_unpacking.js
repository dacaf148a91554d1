// The zip reader's deflate library: fflate's streaming inflate, and a CRC-32.

import { Inflate } from 'fflate';

// fflate says neither whether its stream has ended nor where: its state
// does (fflate 0.8.2, pinned): the final block read, and the bytes left
// over, but for the one that holds the stream's last bits.
const ended = (inflate) => Boolean(inflate.s.f) && !inflate.s.l;
const unusedBytes = (inflate) => inflate.p.length - (inflate.s.p > 0 ? 1 : 0);

function inflater() {
  const pieces = [];
  const inflate = new Inflate((piece) => {
    if (piece.length > 0) pieces.push(piece);
  });
  return {
    push(chunk, last) {
      if (ended(inflate) && chunk.length > 0) throw new Error('bytes follow the end of its deflate stream');
      inflate.push(chunk, last);
      if (ended(inflate) && unusedBytes(inflate) > 0) throw new Error('bytes follow the end of its deflate stream');
      if (last && !ended(inflate)) throw new Error('its deflate stream does not end where the zip says');
      return pieces.splice(0);
    },
  };
}

const table = Uint32Array.from({ length: 256 }, (_, byte) => {
  let value = byte;
  for (let bit = 0; bit < 8; bit += 1) value = (value & 1) ? 0xedb88320 ^ (value >>> 1) : value >>> 1;
  return value;
});

function crc32(bytes, crc) {
  let value = ~crc;
  for (let at = 0; at < bytes.length; at += 1) value = table[(value ^ bytes[at]) & 0xff] ^ (value >>> 8);
  return ~value >>> 0;
}

export const fflateUnpacking = { inflater, crc32 };
