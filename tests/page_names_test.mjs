// The page's pure rules, under Node, from its own modules: a DOL's name
// (made from a ROM's, made unique, or typed), a zip entry's own name, and
// the zip parts a batch is cut into. No browser and no npm package.
//
//   node --test tests/page_names_test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { dolNameFor, maxNameBytes, nameProblem, sameNameKey, uniqueDolName, utf8Size } from '../web/shared/dol_names.js';
import { baseName } from '../web/shared/rom_files.js';
import { dolRoom, planParts } from '../web/shared/zip_plan.js';
import { problemText } from '../web/page/wording.js';

const MiB = 1024 * 1024;

describe('a DOL\'s name', () => {
  test('names made unique take " (2)", " (3)"…, letter case and Unicode normal form aside', () => {
    const taken = new Set();
    const composed = 'Pok\u00e9mon.md';
    const decomposed = 'Poke\u0301mon.bin';
    assert.deepEqual(['Game.md', 'GAME.bin', 'game.gen', composed, decomposed].map((rom) => uniqueDolName(rom, taken)),
      ['Game.dol', 'GAME (2).dol', 'game (3).dol', 'Pok\u00e9mon.dol', 'Poke\u0301mon (2).dol']);
    assert.equal(sameNameKey('Poke\u0301mon.dol'), sameNameKey('POK\u00c9MON.DOL'));
  });

  test('a long name that needs " (2)" is cut to make room for it, within the bound, whole characters only', () => {
    for (const long of [`${'Long '.repeat(60)}(USA).md`, `${'é'.repeat(200)}.md`, `${'日本'.repeat(60)}.md`]) {
      const taken = new Set();
      const first = uniqueDolName(long, taken);
      const second = uniqueDolName(long, taken);
      assert.ok(second.endsWith(' (2).dol'), second);
      for (const name of [first, second]) {
        assert.ok(utf8Size(name) <= maxNameBytes, `${utf8Size(name)} bytes: ${name}`);
        assert.equal(nameProblem(name), null, name);
        assert.ok(!name.includes('\ufffd'));
      }
      assert.ok(utf8Size(first) > maxNameBytes - 4, 'no more is cut than needed');
    }
  });

  test('a ROM\'s name is turned into one that the rule takes', () => {
    const made = [
      ['Pac-Man 2: The New Adventures (USA).md', 'Pac-Man 2 - The New Adventures (USA).dol'],
      ['Game <beta> "final" | 2*.bin', "Game (beta) 'final' - 2.dol"],
      ['100% Fun ~$tmp.md', '100 percent Fun -$tmp.dol'],
      ['CON.md', 'CON game.dol'],
      ['lpt1.tar.md', 'lpt1 game.tar.dol'],
      ['Left\u202eto right.md', 'Leftto right.dol'],
      [' . hidden..md', 'hidden.dol'],
      ['Two  blanks.gen', 'Two blanks.dol'],
      ['..md', 'ROM.dol'],
    ];
    for (const [rom, dol] of made) {
      assert.equal(dolNameFor(rom), dol, rom);
      assert.equal(nameProblem(dol), null, dol);
    }
  });

  test('a typed name that breaks the rule gets the sentence that says what to change', () => {
    // The problem, in the page's English words.
    const sentence = (name) => {
      const problem = nameProblem(name);
      return problem && problemText('en', { problem });
    };
    assert.equal(sentence('a:b.dol'), 'A DOL\'s name can not hold the character ":": leave it out or put - in its place.');
    assert.equal(sentence('two  blanks.dol'), 'A DOL\'s name can not hold two blanks in a row: one is enough.');
    assert.equal(sentence('plain'), 'A DOL\'s name ends in .dol after a name of its own: add .dol to it.');
    assert.equal(sentence('COM1.x.dol'), 'COM1 is a name that Windows keeps for a device: add a word to it, such as "COM1 game.dol".');
    assert.equal(sentence(`${'é'.repeat(119)}.dol`),
      'The name is 242 bytes long in UTF-8: shorten it to 240 bytes at most (240 plain letters, fewer in other scripts).');
    assert.equal(sentence(`${'é'.repeat(118)}.dol`), null);
  });
});

describe('a zip entry\'s own name', () => {
  test('the folders of its path go, whichever separator it uses, and a drive too', () => {
    const named = [
      ['dir\\sub\\Back Slash.md', 'Back Slash.md', 'Back Slash.dol'],
      ['C:\\Games\\Drive: Letter.md', 'Drive: Letter.md', 'Drive - Letter.dol'],
      ['C:Game.md', 'Game.md', 'Game.dol'],
      ['../../evil/Escape.md', 'Escape.md', 'Escape.dol'],
      ['mixed/folders\\Both.gen', 'Both.gen', 'Both.dol'],
      ['Plain (World).md', 'Plain (World).md', 'Plain (World).dol'],
    ];
    // (That each is a ROM's name, and which entries are macOS's resource forks, the intake tells:
    // tests/archive_reader_test.cpp.)
    for (const [entry, own, dol] of named) {
      assert.equal(baseName(entry), own, entry);
      assert.equal(dolNameFor(baseName(entry)), dol, entry);
    }
  });
});

describe('the zip parts of a batch', () => {
  test('a part takes the next DOLs while the room they may need fits in 64 MiB', () => {
    assert.deepEqual(planParts([40, 30, 10, 70, 1, 63, 1].map((size) => size * MiB)), [0, 1, 1, 2, 3, 3, 4]);
    assert.deepEqual(planParts([]), []);
  });

  test('the room reckoned for a DOL is never less than what it takes in the zip', () => {
    // A data file's segments and a ROM deflated as the page deflates them
    // (src/core/dol_pieces.cpp): level 1, each piece ended by a full flush,
    // the last by the stream's end.
    const layout = { head: 3000, area: 4 * MiB, middle: 2000, record: 16, tail: 500 };
    let seed = 7;
    const noise = (size) => Buffer.from(Array.from({ length: size }, () => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return seed >>> 24;
    }));
    const piece = (bytes, last = false) => zlib.deflateRawSync(bytes, { level: 1,
      finishFlush: last ? zlib.constants.Z_FINISH : zlib.constants.Z_FULL_FLUSH }).length;
    const segments = { head: piece(noise(layout.head)), middle: piece(noise(layout.middle)),
      tail: piece(noise(layout.tail), true) };
    for (const romSize of [0, 1, 65535, 65536, 300_001, layout.area, layout.area + 5]) {
      // The ROM is a piece, and its filler of 0xFF pieces of 256 KiB and one of the rest.
      const rom = Math.min(romSize, layout.area);
      const fillerBlock = 256 * 1024;
      const filler = layout.area - rom;
      const area = piece(noise(rom)) + Math.floor(filler / fillerBlock) * piece(Buffer.alloc(fillerBlock, 0xff))
        + (filler % fillerBlock > 0 ? piece(Buffer.alloc(filler % fillerBlock, 0xff)) : 0);
      const name = 'Pokémon (Japan).dol';
      const taken = 30 + 20 + 46 + 28 + 2 * utf8Size(name) + segments.head + segments.middle + segments.tail
        + area + piece(noise(layout.record));
      assert.ok(taken <= dolRoom(layout, segments, romSize, name), `a ROM of ${romSize} bytes`);
    }
  });
});
