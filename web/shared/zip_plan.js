// How DOLs fill zip parts: the most room that one may take in a zip, and
// the parts that a batch's zip is cut into, known before the first run.

import { utf8Size } from './dol_names.js';

const MiB = 1024 * 1024;
// A zip part holds at most this much; docs/web-page.md says why (what the browsers hold).
const partLimit = 64 * MiB;
// The records around an entry's data, at most: its local header and
// directory entry with their 64-bit fields, its name in both.
const recordsSize = 30 + 20 + 46 + 28;
// Deflate stores what it cannot shrink in blocks of up to 64 KiB, with a few bytes each.
const storedBlock = 65535;
const storedBlockCost = 5;
// A piece's own flush marker and the like.
const pieceSlack = 16;

const storedBound = (size) => size + Math.ceil(size / storedBlock) * storedBlockCost + pieceSlack;

// The most that the DOL of a ROM of `romSize` bytes may take in a zip:
// the segments' pieces as they are (`segments`: their deflated sizes), the
// ROM as if it did not compress, and the filler of 0xFF bytes, which zlib
// at level 1 deflates some 225 to 1 (a piece of 256 KiB in 1,165 bytes),
// reckoned at 128 to 1, and a piece's slack for its last part.
const fillerRatio = 128;
export function dolRoom(layout, segments, romSize, name) {
  const rom = Math.min(romSize, layout.area);
  const filler = layout.area - rom;
  return recordsSize + 2 * utf8Size(name) + segments.head + segments.middle + segments.tail
    + storedBound(rom) + Math.ceil(filler / fillerRatio) + pieceSlack + storedBound(layout.record);
}

// The part of each of `rooms`, in order: a part takes the next DOLs while
// the room they may need fits in it, so that a part of small ROMs holds
// more of them, and the number of parts is known before the first run.
export function planParts(rooms) {
  let part = 0;
  let room = 0;
  return rooms.map((needed) => {
    if (room > 0 && room + needed > partLimit) {
      part += 1;
      room = 0;
    }
    room += needed;
    return part;
  });
}
