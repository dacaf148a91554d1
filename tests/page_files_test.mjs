// What the page takes each chosen file for, and which patch goes with which
// ROM, under Node from the page's own modules.
//
//   node --test tests/page_files_test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { isPatchEntry, isRomEntry, kindOf, romProblem } from '../web/shared/rom_files.js';
import { pairPatches } from '../web/shared/patch_pairs.js';
import { archiveItems } from '../web/page/archive_rows.js';
import { ProblemError, problem } from '../web/shared/problems.js';

describe('what a chosen file is taken for', () => {
  test('ROMs, zips, 7z and gzip archives, patches; other archives are refused as packed', () => {
    const kinds = {
      'Game.md': 'rom', 'GAME.SMD': 'rom', 'Game.zip': 'zip', 'Set.7z': '7z', 'Game.md.gz': 'gz', 'Game.GZ': 'gz',
      'Game.ips': 'patch', 'Game.BPS': 'patch', 'Game.tar.gz': 'packed', 'Set.tgz': 'packed', 'Set.tar': 'packed',
      'Set.rar': 'packed', 'Game.md.xz': 'packed', 'Game.bz2': 'packed', 'Game.ups': 'other', 'notes.txt': 'other',
    };
    assert.deepEqual(Object.fromEntries(Object.keys(kinds).map((name) => [name, kindOf(name)])), kinds);
  });

  test('an empty archive is refused as an empty ROM is; a packed one with its own words', () => {
    assert.equal(romProblem('Set.7z', 0).code, 'rom-empty');
    assert.equal(romProblem('Set.7z', 100), null);
    assert.equal(romProblem('Game.md.gz', 100), null);
    assert.equal(romProblem('Set.tgz', 100).code, 'rom-packed');
  });

  test('entries: ROMs and patches by their own names, macOS\'s resource forks neither', () => {
    assert.deepEqual(['set/Game.md', '__MACOSX/set/._Game.md', 'set/._Game.md', 'fix/Game.bps', '__MACOSX/fix/Game.bps',
      'readme.txt'].map((path) => [isRomEntry(path), isPatchEntry(path)]),
    [[true, false], [false, false], [false, false], [false, true], [false, false], [false, false]]);
  });
});

describe('a patch paired with a ROM by name', () => {
  const file = (name) => ({ name, group: null });
  const inArchive = (group, name) => ({ name, group });

  test('the same name without its extension, letter case aside, or the ROM\'s whole name', () => {
    const roms = [file('Game (Japan).md'), file('Other.bin'), file('Third.gen'), file('Pokémon.md')];
    const patches = [file('game (JAPAN).bps'), file('Third.gen.ips'), file('Nothing.ips'), file('POKÉMON.ips')];
    assert.deepEqual(pairPatches(roms, patches), { choice: [0, null, 1, 3], unpaired: [2] });
  });

  test('a patch in an archive goes with that archive\'s ROM first, then a file\'s, then another archive\'s', () => {
    const roms = [inArchive('a', 'set/Game.md'), inArchive('b', 'Game.md'), file('Game.md')];
    const patches = [inArchive('b', 'patches/Game.ips'), file('Game.ips'), inArchive('a', 'Game.ips')];
    assert.deepEqual(pairPatches(roms, patches).choice, [2, 0, 1]);
    assert.deepEqual(pairPatches([file('Game.md')], [inArchive('a', 'Game.ips')]).choice, [0]);
  });

  test('a BPS before an IPS of the same standing, then the first chosen', () => {
    const roms = [file('Game.md')];
    assert.deepEqual(pairPatches(roms, [file('Game.ips'), file('Game.bps')]).choice, [1]);
    assert.deepEqual(pairPatches(roms, [file('Game.ips'), file('Game.md.ips')]).choice, [0]);
  });

  test('one patch goes with every ROM of its name; none chosen, none paired', () => {
    assert.deepEqual(pairPatches([file('Game.md'), file('Game.bin')], [file('Game.ips')]), { choice: [0, 0], unpaired: [] });
    assert.deepEqual(pairPatches([file('Game.md')], []), { choice: [null], unpaired: [] });
  });
});

describe('an archive\'s rows, from the maker\'s listing', () => {
  const file = { name: 'Set.7z', size: 1000 };
  const listing = (entries, patches = []) => ({ callFor: async (key, type, args) => {
    assert.deepEqual([key, type, args], [7, 'list', { rom: { file: 7, name: 'Set.7z', size: 1000 } }]);
    return { kind: '7z', entries, patches };
  } });
  // An entry as the maker lists it: a folder's own, or a file, with the problem that keeps it from a DOL.
  const entryCodes = { encrypted: 'archive-entry-encrypted', 'unsupported-method': 'archive-entry-method',
    'dictionary-too-large': 'archive-entry-window' };
  const entry = (index, name, size, support = 'readable', method = '') => ({ index, name, size, folder: support === 'folder',
    problem: entryCodes[support] ? problem(entryCodes[support], { archive: 'Set.7z', entry: name, method }) : null });

  test('a row for each ROM in the archive\'s order, one that cannot be read saying why; patches by their own names', async () => {
    const patch = new Uint8Array([1, 2, 3]).buffer;
    const { items, patches } = await archiveItems(listing([entry(0, 'Set', 0, 'folder'), entry(1, 'Set/B.md', 10),
      entry(2, 'Set/readme.txt', 5), entry(3, 'Set/A.bin', 20, 'encrypted'), entry(4, 'Set/C.gen', 30, 'unsupported-method', 'PPMD'),
      entry(5, 'Set/D.md', 40, 'dictionary-too-large'), entry(6, 'Set/Empty.md', 0), entry(7, 'Set/B.ips', 3),
      entry(8, 'Set/E.zip', 50), entry(9, '__MACOSX/Set/._E.zip', 1)],
    [{ index: 7, name: 'Set/B.ips', bytes: patch }]), file, 7);
    assert.deepEqual(items.map((item) => [item.label, item.romName, item.rom.entry.index, item.problem?.code ?? null]), [
      ['Set.7z: Set/B.md', 'B.md', 1, null],
      ['Set.7z: Set/A.bin', 'A.bin', 3, 'archive-entry-encrypted'],
      ['Set.7z: Set/C.gen', 'C.gen', 4, 'archive-entry-method'],
      ['Set.7z: Set/D.md', 'D.md', 5, 'archive-entry-window'],
      ['Set.7z: Set/Empty.md', 'Empty.md', 6, 'rom-empty'],
      ['Set.7z: Set/E.zip', 'E.zip', 8, 'archive-holds-archive'],
    ]);
    assert.equal(items[2].problem.params.method, 'PPMD');
    assert.deepEqual(items[0].rom, { file: 7, name: 'Set.7z', size: 1000, entry: { index: 1, name: 'Set/B.md', size: 10 } });
    assert.deepEqual(patches, [{ name: 'B.ips', group: 7, label: 'Set.7z: B.ips', patch: { name: 'B.ips', bytes: patch } }]);
  });

  test('a gzip\'s one file is the ROM that the archive\'s name says, whatever name gzip kept', async () => {
    const gzip = (archive, name) => archiveItems({ callFor: async () => ({ kind: 'gz', entries: [entry(0, name, 10)], patches: [] }) },
      { name: archive, size: 100 }, 3).then(({ items }) => items.map((item) => [item.label, item.romName, item.problem?.code ?? null]));
    assert.deepEqual(await gzip('Sonic (World).md.gz', 'sonic.bin'), [['Sonic (World).md.gz: sonic.bin', 'sonic.bin', null]]);
    assert.deepEqual(await gzip('Sonic (World).md.gz', 'SONIC'), [['Sonic (World).md.gz: Sonic (World).md', 'Sonic (World).md', null]]);
    assert.deepEqual(await gzip('notes.txt.gz', 'notes.txt'), [['notes.txt.gz', null, 'archive-no-rom']]);
  });

  test('an archive with no ROM, or one that cannot be opened, is one refused row', async () => {
    const none = await archiveItems(listing([entry(0, 'readme.txt', 5)]), file, 7);
    assert.deepEqual(none.items.map((item) => [item.label, item.problem.code]), [['Set.7z', 'archive-no-rom']]);
    const damaged = problem('archive-damaged', { archive: 'Set.7z' });
    const failing = { callFor: async () => { throw new ProblemError(damaged); } };
    assert.deepEqual((await archiveItems(failing, file, 7)).items.map((item) => item.problem), [damaged]);
  });
});
