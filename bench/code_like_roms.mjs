// ROMs for the benches that pack as people's sets do: each one distinct, and
// code-like, so that 7-Zip packs a set of them about 4:1 (as it packs real
// cartridges), not the 47:1 of slices cut from one stretch. A ROM is mostly
// idioms (short runs of instruction words, drawn from a vocabulary of its
// own, repeated through it with an operand of their own now and then),
// with tables of data and stretches of padding between them.

const idiomCount = 384;
const operandPercent = 5; // words of an idiom that carry an operand of their own
const dataPercent = 8; // pieces that are tables of data, not code
const paddingPercent = 3; // pieces that are padding (0x00 or 0xFF)

// The ROM of number `index`, of `size` bytes: the same bytes for the same number and size.
export function codeLikeRom(index, size) {
  let state = Math.imul(index + 1, 0x9e3779b1) >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state;
  };
  const vocabulary = Uint16Array.from({ length: 256 }, () => next() & 0xffff);
  // A few words are far more common than the rest, as moves and branches are.
  const idioms = Array.from({ length: idiomCount }, () => Uint16Array.from({ length: 3 + (next() % 14) },
    () => vocabulary[next() % (next() & 1 ? 32 : 256)]));
  const rom = new Uint8Array(size);
  let at = 0;
  while (at < size) {
    const piece = next() % 100;
    if (piece >= dataPercent) {
      for (const word of idioms[next() % idiomCount]) {
        if (at + 1 >= size) break;
        const written = next() % 100 < operandPercent ? next() & 0xffff : word;
        rom[at] = written >>> 8;
        rom[at + 1] = written & 0xff;
        at += 2;
      }
    } else if (piece >= paddingPercent) {
      const end = Math.min(size, at + 8 + (next() % 56));
      for (; at < end; at += 1) rom[at] = next() & 0xff;
    } else {
      const end = Math.min(size, at + 16 + (next() % 240));
      rom.fill(next() & 1 ? 0xff : 0x00, at, end);
      at = end;
    }
  }
  return rom;
}

// The sizes of cartridges, 128 KiB to 4 MiB, as often as sets hold them
// (about 1.1 MiB on average): the size of ROM number `index`.
const sizeShares = [[128, 10], [256, 15], [512, 25], [1024, 25], [2048, 17], [4096, 8]];
export function cartridgeSize(index) {
  let draw = Math.imul(index + 1, 2654435761) >>> 0;
  draw %= 100;
  for (const [kib, share] of sizeShares) {
    if (draw < share) return kib * 1024;
    draw -= share;
  }
  return 4096 * 1024;
}
