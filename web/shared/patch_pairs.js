// Which patch goes with which ROM, by name, as emulators that patch while
// loading pair them: "Game (Japan).bps" with "Game (Japan).md" (or with
// "Game (Japan).md" as "Game (Japan).md.bps"), letter case aside. No DOM
// here, so that Node can check it.

import { baseName } from './rom_files.js';

const folded = (name) => baseName(name).normalize('NFC').toLowerCase();
const stemOf = (name) => {
  const own = folded(name);
  const dot = own.lastIndexOf('.');
  return dot > 0 ? own.slice(0, dot) : own;
};

// A BPS patch checks the ROM it was made for, an IPS one does not: the BPS goes first.
const kindRank = (patch) => (patch.kind === 'bps' ? 0 : 1);

// Whether `patch` is named for `rom`: its stem is the ROM's stem or the ROM's whole name.
export const isNamedFor = (patch, rom) => stemOf(patch) === stemOf(rom) || stemOf(patch) === folded(rom);

// `roms` and `patches` are [{ name, group }], `group` the archive an entry
// came from (any key) or null for a file chosen as it is; a patch also has
// its `kind` ('ips', 'bps', …, as the tool tells it). Each ROM takes
// the patch of its name: one from its own archive first, then one chosen as
// a file, then one from another archive; a BPS before an IPS, then the first.
// Gives { choice: a patch's index or null for each ROM, unpaired: the
// indices of the patches named for no ROM }.
export function pairPatches(roms, patches) {
  const rank = (rom, patch) => {
    let place = 2;
    if (patch.group === null) place = 1;
    if (patch.group !== null && patch.group === rom.group) place = 0;
    return place * 2 + kindRank(patch);
  };
  const named = new Set();
  const choice = roms.map((rom) => {
    let best = null;
    patches.forEach((patch, index) => {
      if (!isNamedFor(patch.name, rom.name)) return;
      named.add(index);
      if (best === null || rank(rom, patch) < rank(rom, patches[best])) best = index;
    });
    return best;
  });
  const unpaired = patches.map((_, index) => index).filter((index) => !named.has(index));
  return { choice, unpaired };
}
