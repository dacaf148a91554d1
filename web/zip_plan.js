// How DOLs fill zips: the most room that one may take in a zip, the parts
// that a batch's zip is cut into, and what a zip without its 64-bit extension
// holds. The page plans with it and the zip worker keeps each zip within it,
// so that both reckon alike.
'use strict';

self.brevantaZipPlan = (() => {
  const MiB = 1024 * 1024;
  // A zip part holds at most this much; docs/web-page.md says why (what the browsers hold).
  const partLimit = 64 * MiB;
  // A zip without its 64-bit extension (fflate writes none) ends at 4 GiB.
  const zipLimit = 4096 * MiB;
  // The records around each entry's data, at most (no extra fields are
  // written), and the zip's end record.
  const localHeaderSize = 30;
  const descriptorSize = 16;
  const directoryEntrySize = 46;
  const endRecordSize = 22;

  const utf8Size = (text) => new TextEncoder().encode(text).length;

  // What an entry of `dataSize` deflated bytes adds to a zip, its directory entry included.
  const entryRoom = (name, dataSize) =>
    localHeaderSize + descriptorSize + directoryEntrySize + 2 * utf8Size(name) + dataSize;

  // The most that a DOL of a ROM of `romSize` bytes may take deflated: the
  // segments and the ROM as if they did not compress at all (with deflate's
  // own few bytes for each 64 KiB), and the filler of 0xFF bytes, which
  // deflates over 1,000 to 1, at a quarter of that.
  function deflatedRoom(layout, romSize) {
    const filler = layout.area - Math.min(romSize, layout.area);
    const unpacked = layout.total - filler;
    return unpacked + Math.ceil(unpacked / 1000) + Math.ceil(filler / 256);
  }

  const dolRoom = (layout, romSize, name) => entryRoom(name, deflatedRoom(layout, romSize));

  // Whether one more entry keeps a zip that holds `written` bytes, and
  // directory entries of `directory` bytes, within its limit.
  const fits = (written, directory, name, dataSize) =>
    written + directory + endRecordSize + entryRoom(name, dataSize) <= zipLimit;

  // The part of each of `rooms`, in order: a part takes the next DOLs while
  // the room they may need fits in it, so that a part of small ROMs holds
  // more of them, and the number of parts is known before the first run.
  function planParts(rooms) {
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

  return { zipLimit, directoryEntrySize, endRecordSize, utf8Size, dolRoom, fits, planParts };
})();
