// Which patch goes with which ROM, and the rows that an archive's listing
// makes, under Node from the page's own modules. (What a chosen file is, by
// its first bytes, the tool's intake tells: tests/chosen_file_test.cpp.)
//
//   node --test tests/page_files_test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { pairPatches } from '../web/shared/patch_pairs.js';
import { archiveItems } from '../web/page/archive_rows.js';
import { ProblemError, problem } from '../web/shared/problems.js';

describe('a patch paired with a ROM by name', () => {
  const kindOf = (name) => (/\.bps$/iu.test(name) ? 'bps' : 'ips');
  const file = (name) => ({ name, kind: kindOf(name), group: null });
  const inArchive = (group, name) => ({ name, kind: kindOf(name), group });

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
    // By the kind that the tool tells, whatever the name's letter case.
    assert.deepEqual(pairPatches(roms, [file('Game.ips'), { name: 'Game.BPS', kind: 'bps', group: null }]).choice, [1]);
  });

  test('one patch goes with every ROM of its name; none chosen, none paired', () => {
    assert.deepEqual(pairPatches([file('Game.md'), file('Game.bin')], [file('Game.ips')]), { choice: [0, 0], unpaired: [] });
    assert.deepEqual(pairPatches([file('Game.md')], []), { choice: [null], unpaired: [] });
  });
});

describe('an archive\'s rows, from the maker\'s listing', () => {
  const file = { name: 'Set.7z', size: 1000 };
  const listing = (entries, patches = []) => ({ call: async (type, args) => {
    assert.deepEqual([type, args], ['list', { rom: { file: 7, name: 'Set.7z', size: 1000, kind: '7z' } }]);
    return { entries, patches, romEndings: ['.md'] };
  } });
  // An entry as the maker lists it: a folder's own, or a file, with what the intake says of it.
  const entryCodes = { encrypted: 'archive-entry-encrypted', 'unsupported-method': 'archive-entry-method',
    'dictionary-too-large': 'archive-entry-window' };
  const entry = (index, name, size, { support = 'readable', method = '', rom = /\.(md|bin|gen)$/u.test(name),
    patch = null, archive = false, solid = true } = {}) => ({ index, name, size, folder: support === 'folder', rom,
    romNamed: rom, patch, archive, solid,
    problem: entryCodes[support] ? problem(entryCodes[support], { archive: 'Set.7z', entry: name, method }) : null });

  test('a row for each ROM in the archive\'s order, one that cannot be read saying why; patches by their own names', async () => {
    const patch = new Uint8Array([1, 2, 3]).buffer;
    const { items, patches } = await archiveItems(listing([entry(0, 'Set', 0, { support: 'folder', rom: false }),
      entry(1, 'Set/B.md', 10), entry(2, 'Set/readme.txt', 5), entry(3, 'Set/A.bin', 20, { support: 'encrypted' }),
      entry(4, 'Set/C.gen', 30, { support: 'unsupported-method', method: 'PPMD' }),
      entry(5, 'Set/D.md', 40, { support: 'dictionary-too-large' }), entry(6, 'Set/Empty.md', 0),
      entry(7, 'Set/B.ips', 3, { patch: 'ips' }), entry(8, 'Set/E.zip', 50, { archive: true }),
      entry(9, 'Set/F.md', 60, { solid: false })],
    [{ index: 7, name: 'Set/B.ips', kind: 'ips', bytes: patch }]), file, 7, '7z');
    assert.deepEqual(items.map((item) => [item.label, item.romName, item.rom.entry.index, item.problem?.code ?? null,
      item.facts]), [
      ['Set.7z: Set/B.md', 'B.md', 1, null, { solid: true }],
      ['Set.7z: Set/A.bin', 'A.bin', 3, 'archive-entry-encrypted', { solid: true }],
      ['Set.7z: Set/C.gen', 'C.gen', 4, 'archive-entry-method', { solid: true }],
      ['Set.7z: Set/D.md', 'D.md', 5, 'archive-entry-window', { solid: true }],
      ['Set.7z: Set/Empty.md', 'Empty.md', 6, 'rom-empty', { solid: true }],
      ['Set.7z: Set/E.zip', 'E.zip', 8, 'archive-holds-archive', null],
      // An entry that unpacks on its own is surveyed from its first bytes.
      ['Set.7z: Set/F.md', 'F.md', 9, null, null],
    ]);
    assert.equal(items[2].problem.params.method, 'PPMD');
    assert.deepEqual(items[0].rom, { file: 7, name: 'Set.7z', size: 1000, kind: '7z',
      entry: { index: 1, name: 'Set/B.md', size: 10, solid: true } });
    assert.deepEqual(patches, [{ name: 'B.ips', kind: 'ips', group: 7, label: 'Set.7z: B.ips',
      patch: { name: 'B.ips', bytes: patch } }]);
  });

  test('a gzip\'s one file is the ROM that the archive\'s name says, where gzip kept no ROM\'s name', async () => {
    const gzip = (archive, name, romNamed) => archiveItems({ call: async () => ({ entries: [{ ...entry(0, name, 10),
      rom: true, romNamed, solid: false }], patches: [], romEndings: ['.md'] }) }, { name: archive, size: 100 }, 3, 'gzip')
      .then(({ items }) => items.map((item) => [item.label, item.romName, item.problem?.code ?? null]));
    assert.deepEqual(await gzip('Sonic (World).md.gz', 'sonic.bin', true), [['Sonic (World).md.gz: sonic.bin', 'sonic.bin', null]]);
    assert.deepEqual(await gzip('Sonic (World).md.gz', 'SONIC', false),
      [['Sonic (World).md.gz: Sonic (World).md', 'Sonic (World).md', null]]);
  });

  test('a zip of one ROM is a row under the zip\'s own name; of several, a row for each', async () => {
    const zip = (entries) => archiveItems({ call: async () => ({ entries, patches: [], romEndings: ['.md'] }) },
      { name: 'Game.zip', size: 100 }, 3, 'zip').then(({ items }) => items.map((item) => [item.label, item.romName]));
    assert.deepEqual(await zip([entry(0, 'Game.md', 10, { solid: false }), entry(1, 'readme.txt', 5, { solid: false })]),
      [['Game.zip', 'Game.md']]);
    assert.deepEqual(await zip([entry(0, 'A.md', 10, { solid: false }), entry(1, 'B.md', 5, { solid: false })]),
      [['Game.zip: A.md', 'A.md'], ['Game.zip: B.md', 'B.md']]);
  });

  test('an archive of patches alone is a set of patches, and no row', async () => {
    const found = await archiveItems(listing([entry(0, 'Game (USA).ips', 30, { patch: 'ips' }), entry(1, 'readme.txt', 5)],
      [{ index: 0, name: 'Game (USA).ips', kind: 'ips', bytes: new ArrayBuffer(30) }]), file, 7, '7z');
    assert.deepEqual(found.items, []);
    assert.deepEqual(found.patches.map((patch) => patch.label), ['Set.7z: Game (USA).ips']);
  });

  test('an archive with no ROM and no patch, or one that cannot be opened, is one refused row', async () => {
    const none = await archiveItems(listing([entry(0, 'readme.txt', 5)]), file, 7, '7z');
    assert.deepEqual(none.items.map((item) => [item.label, item.problem.code, item.problem.params.extensions]),
      [['Set.7z', 'archive-no-rom', ['.md']]]);
    const damaged = problem('archive-damaged', { archive: 'Set.7z' });
    const failing = { call: async () => { throw new ProblemError(damaged); } };
    assert.deepEqual((await archiveItems(failing, file, 7, '7z')).items.map((item) => item.problem), [damaged]);
  });
});
