// The web page in a real browser, used as a person uses it: choose the files,
// press the button, take what is offered for download through the browser's
// own download path, and compare it byte for byte with what the console
// program makes from the same files. One run takes one engine (chromium,
// firefox or webkit; see browser.mjs), in English; with BREVANTA_LANGUAGE
// (pt-BR, ja…), in Chromium or Firefox, the table of cases alone runs in a
// browser of that language, expecting that language's words:
//
//   BREVANTA_BROWSER=firefox BREVANTA_WEB_PAGE=build-web/web/index.html \
//     BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/web_page_test.mjs
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import { unzipSync, zipSync } from 'fflate';
import { zipWriter } from '../web/worker/zip_writer.js';
import { dataFileHeader, dataFileOf, filesIn, launch, pattern, prependToWorkers, zipEntries } from './browser.mjs';
import { bpsPatch, cartridge, crcOf, interleaved, ipsPatch } from './rom_fixtures.mjs';
import { languages, say, textOf } from '../web/page/wording.js';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const engine = process.env.BREVANTA_BROWSER ?? 'chromium';
const screenshot = process.env.BREVANTA_SCREENSHOT;
const language = process.env.BREVANTA_LANGUAGE ?? 'en';
const inEnglish = language === 'en';
// Tests beyond the table of cases run in English alone.
const englishTest = inEnglish ? test : test.skip;

// A sentence of the page's own: its English words, and the message of the
// catalogues that they are, for a run in another language. A problem is
// given by its code and its values.
const own = (english, key, args = {}) => (inEnglish ? english : say(language, key, args));
const ownProblem = (english, code, params = {}) => (inEnglish ? english : textOf(language, { problem: { code, params } }));
const sampleFolder = new URL('../sample/', import.meta.url);

// ---- what the cases are made of ----

const areaSize = 4 * 1024 * 1024;

function join(...pieces) {
  const joined = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.length, 0));
  let at = 0;
  for (const piece of pieces) {
    joined.set(piece, at);
    at += piece.length;
  }
  return joined;
}

const head = pattern(3000, 1);
const middle = pattern(2000, 2);
const tail = pattern(500, 3);
const dataFile = dataFileOf(head, middle, tail);
const cut = (length) => dataFile.subarray(0, length);
const rom = pattern(300000, 4);
const sample = {
  dataFile: fs.readFileSync(new URL('brevanta.bin', sampleFolder)),
  rom: fs.readFileSync(new URL('sample-rom.bin', sampleFolder)),
};

// A cartridge says "SEGA" at 0x100.
const genesisRom = join(pattern(0x100, 10), new TextEncoder().encode('SEGA MEGA DRIVE '), pattern(5000, 11));

const sonic = cartridge({ overseas: 'SONIC THE   HEDGEHOG', serial: 'GM 00001009-00', regions: 'JUE', body: pattern(70_000, 30) });
const badSonic = cartridge({ overseas: 'SONIC THE HEDGEHOG', serial: 'GM 00001009-00', regions: 'U', body: pattern(70_000, 31), checksum: 0x1234 });
const badSonicSum = (() => {
  let sum = 0;
  for (let at = 0x200; at < badSonic.length; at += 2) sum = (sum + (badSonic[at] << 8 | (badSonic[at + 1] ?? 0))) & 0xffff;
  return sum.toString(16).toUpperCase().padStart(4, '0');
})();
// What a row says of a cartridge's header: its parts in the page's language.
const regionWords = { J: 'Japan', U: 'Americas', E: 'Europe' };
function cartridgeFacts(english, { name, serial, regions, checksum, crc }) {
  if (inEnglish) return english;
  const regionText = [...regions].map((region) => say(language, `region.${regionWords[region].toLowerCase()}`))
    .join(say(language, 'list.comma'));
  const checks = checksum === true ? say(language, 'facts.checksumMatches') : say(language, 'facts.checksumDiffers', checksum);
  return [name, serial, regionText, checks, `CRC-32 ${crc}`].join(' · ');
}

// A zip of one ROM, stored, with one byte of the ROM changed after its check was made.
function damagedZip(name, bytes) {
  const zip = zipSync({ [name]: [bytes, { level: 0 }] });
  zip[30 + new TextEncoder().encode(name).length + 1000] ^= 0x01;
  return zip;
}

// A zip of one entry made by fflate and then changed by `change(zip, view,
// at)`: `at.data` is where its data begins, `at.central` its directory entry.
function changedZip(name, bytes, change, options = {}) {
  const zip = zipSync({ [name]: [bytes, options] });
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const at = { data: 30 + view.getUint16(26, true) + view.getUint16(28, true), central: view.getUint32(zip.length - 22 + 16, true) };
  change(zip, view, at);
  return zip;
}
const cutBy = (count) => (zip, view, at) => {
  for (const field of [18, at.central + 20]) view.setUint32(field, view.getUint32(field, true) - count, true);
};
// A name's bytes in both headers, as a system whose names are CP437's writes them.
const renamed = (name) => (zip, view, at) => {
  for (const nameAt of [30, at.central + 46]) zip.set(name, nameAt);
};
// Info-ZIP's Unicode Path field for `headerName`: version 1, the CRC-32 of that name, the name in UTF-8.
function unicodePath(headerName, name) {
  const utf8 = new TextEncoder().encode(name);
  const field = new Uint8Array(5 + utf8.length);
  field[0] = 1;
  new DataView(field.buffer).setUint32(1, zlib.crc32(headerName), true);
  field.set(utf8, 5);
  return field;
}
// A zip encrypted by Info-ZIP's zip, as people make them.
function encryptedZip(name, bytes) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-encrypted-'));
  try {
    fs.writeFileSync(path.join(folder, name), bytes);
    const made = spawnSync('zip', ['-q', '-P', 'secret', 'locked.zip', name], { cwd: folder });
    if (made.status !== 0) throw new Error('Info-ZIP\'s zip is needed to make an encrypted zip (Debian: zip)');
    return fs.readFileSync(path.join(folder, 'locked.zip'));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}
// A zip bomb: `size` zero bytes, deflated in pieces of 1 MiB, its directory saying `claimed`.
function zipBomb(size, claimed) {
  const MiB = 1024 * 1024;
  const zeros = zlib.deflateRawSync(Buffer.alloc(MiB), { level: 9, finishFlush: zlib.constants.Z_FULL_FLUSH });
  const chunks = [];
  const writer = zipWriter((chunk) => chunks.push(chunk));
  writer.add({ name: 'Bomb (World).md', crc: 0, size: claimed, data: [...Array(size / MiB).fill(zeros), zlib.deflateRawSync(Buffer.alloc(0))] });
  writer.end();
  return join(...chunks);
}

// Run in the page before the files are chosen: the files of those names can
// no longer be read, as when they are gone from a USB stick, or one is read slowly.
function unreadable(...names) {
  const gone = () => Promise.reject(new DOMException('A requested file or directory could not be found at the time an operation was processed.', 'NotFoundError'));
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (...args) {
    const piece = slice.apply(this, args);
    if (names.includes(this.name)) piece.arrayBuffer = gone;
    return piece;
  };
  const whole = File.prototype.arrayBuffer;
  File.prototype.arrayBuffer = function () {
    return names.includes(this.name) ? gone() : whole.call(this);
  };
}
function slow(name) {
  const later = (read) => new Promise((resolve) => setTimeout(resolve, 1500)).then(read);
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (...args) {
    const piece = slice.apply(this, args);
    if (this.name === name) {
      const read = piece.arrayBuffer.bind(piece);
      piece.arrayBuffer = () => later(read);
    }
    return piece;
  };
  const whole = File.prototype.arrayBuffer;
  File.prototype.arrayBuffer = function () {
    return this.name === name ? later(() => whole.call(this)) : whole.call(this);
  };
}

// What a made row's details say of the data file: the versions that the
// console program's version line gives ("Brevanta version 1.5 - Gamecube
// version 0.3"), in the page's words.
const versionsLine = (emulator, port) => own(`Data file: Brevanta ${emulator}, GameCube port ${port}`, 'row.versions', { emulator, port });
const version = versionsLine('1.5', '0.3');
function versionsOf(consoleLines) {
  const [, emulator, port] = consoleLines.map((line) => line.match(/^Brevanta version (\S+) - Gamecube version (\S+)$/)).find(Boolean);
  return [versionsLine(emulator, port)];
}
// Why no DOL can be made with a data file cut short, where the console says "There was an error in the data file".
const cutShort = (where) => ownProblem(`brevanta.bin is cut short: it ends inside ${where === 'tail' ? 'its tail segment'
  : `or right after its ${where} segment`}, so no DOL can be made with it. Choose the data file that comes with the emulator.`,
`data-file-ended-in-${where}`, { dataFile: 'brevanta.bin' });

// Each ROM: the file chosen, the DOL's name on the page (typed over the
// prefilled one when `typed` is given), and what the page should show. A ROM
// whose `native` bytes are given is also run through the console program,
// whose DOL the page must match, and whose version line its details.
const cases = [
  {
    name: 'the sample',
    dataFile: sample.dataFile,
    roms: [{ file: 'sample-rom.bin', bytes: sample.rom, dol: 'sample-rom.dol', native: sample.rom }],
  },
  {
    name: 'a ROM over 4 MiB is marked on its row',
    roms: [{ file: 'big.md', bytes: pattern(areaSize + 100, 5), dol: 'big.dol', cut: true, lines: [version] }],
  },
  {
    name: 'an empty ROM is refused on its row, as the console program refuses it',
    roms: [{ file: 'empty.bin', bytes: new Uint8Array(0), failed: true, refused: true,
      lines: [ownProblem('empty.bin is empty (0 bytes): it holds no ROM to make a DOL of.', 'rom-empty', { file: 'empty.bin' })] }],
  },
  // A data file that is not the emulator's is told at the top as soon as it
  // is chosen, before any row is made, and again at the button, which makes nothing.
  ...[
    ['a data file shorter than its header', cut(10), ownProblem('brevanta.bin is too short to be the emulator\'s data file: it ends inside its header. Choose the data file that comes with the emulator.',
      'data-file-ended-in-header', { dataFile: 'brevanta.bin' })],
    ['a data file cut in the head segment', cut(16 + 100), cutShort('head')],
    ['a header that claims a 2 GiB head segment', join(dataFileHeader(0x7fffffff, 0, 0), head), cutShort('head')],
    ['a data file cut in the middle segment', cut(16 + head.length + 10), cutShort('middle')],
    ['a data file cut in the tail segment', cut(dataFile.length - 1), cutShort('tail')],
    ['an empty data file', new Uint8Array(0), ownProblem('brevanta.bin is empty: choose the data file that comes with the emulator.',
      'data-file-empty', { dataFile: 'brevanta.bin' })],
    ['a JPEG chosen as the data file', join(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16]), new TextEncoder().encode('JFIF'), pattern(4000, 3)),
      ownProblem('brevanta.bin is a picture, not the data file: choose brevanta.bin, which comes with the emulator.',
        'data-file-picture', { file: 'brevanta.bin', dataFile: 'brevanta.bin' })],
    ['a text file chosen as the data file', new TextEncoder().encode('Brevanta for GameCube\nCopy brevanta.bin to the SD card.\n'.repeat(40)),
      ownProblem('brevanta.bin is a text file, not the data file: choose brevanta.bin, which comes with the emulator.',
        'data-file-text', { file: 'brevanta.bin', dataFile: 'brevanta.bin' })],
  ].map(([name, bytes, ask]) => ({ name, dataFile: bytes, ask, toldWhenChosen: true,
    roms: [{ file: 'rom.md', bytes: rom, dol: 'rom.dol', lines: [] }] })),
  {
    name: 'several ROMs at once, and all of them in one zip',
    screenshot: true,
    // Headers as cartridges carry them, for the README's picture.
    roms: [
      { file: 'Sonic the Hedgehog (USA, Europe).md', dol: 'Sonic the Hedgehog (USA, Europe).dol',
        bytes: cartridge({ overseas: 'SONIC THE HEDGEHOG', serial: 'GM 00001009-00', regions: 'JUE', body: rom }) },
      { file: 'Streets of Rage 2 (USA).gen', dol: 'Streets of Rage 2 (USA).dol',
        bytes: cartridge({ overseas: 'STREETS OF RAGE 2', serial: 'GM MK-1042 -00', regions: 'U', body: pattern(2 * 1024 * 1024, 6) }) },
      { file: 'Columns (W) (REV01).bin', dol: 'Columns (W) (REV01).dol',
        bytes: cartridge({ overseas: 'COLUMNS', serial: 'GM 00001005-01', regions: 'JUE', body: pattern(131072, 7) }) },
    ],
  },
  {
    name: 'two ROMs whose names would collide',
    roms: [
      { file: 'Game.md', bytes: rom, dol: 'Game.dol' },
      { file: 'Game.bin', bytes: pattern(1000, 8), dol: 'Game (2).dol' },
    ],
  },
  {
    name: 'a name typed with spaces, brackets and accents arrives whole',
    roms: [{ file: 'rom.md', bytes: rom, typed: 'Pokémon Édition (Fan Translation).dol',
      dol: 'Pokémon Édition (Fan Translation).dol' }],
  },
  {
    name: 'a name typed twice is refused for the second ROM',
    roms: [
      { file: 'one.md', bytes: rom, dol: 'same.dol', typed: 'same.dol' },
      { file: 'two.md', bytes: rom, typed: 'SAME.dol', failed: true,
        lines: [ownProblem('SAME.dol is the name of another DOL above; give each DOL a name of its own.', 'name-taken', { name: 'SAME.dol' })] },
    ],
  },
  {
    name: 'a name left empty is refused, saying what to do',
    roms: [{ file: 'rom.md', bytes: rom, typed: '', failed: true,
      lines: [ownProblem('A DOL needs a name: type one that ends in .dol.', 'name-empty', { extension: '.dol' })] }],
  },
  {
    name: 'a zipped ROM names the DOL',
    roms: [{ file: 'Sonic 2 (World).zip', bytes: zipSync({ 'Sonic 2 (World).md': rom, 'readme.txt': pattern(10, 9) }),
      dol: 'Sonic 2 (World).dol', native: rom }],
  },
  {
    name: 'a zip with two ROMs makes a row for each',
    roms: [
      { file: 'two.zip', bytes: zipSync({ 'a.md': rom, 'b.gen': genesisRom }),
        inside: [{ file: 'two.zip: a.md', dol: 'a.dol', native: rom }, { file: 'two.zip: b.gen', dol: 'b.dol', native: genesisRom }] },
      { file: 'rom.md', bytes: rom, dol: 'rom.dol' },
    ],
  },
  {
    name: 'a zip without a ROM makes nothing',
    roms: [{ file: 'notes.zip', bytes: zipSync({ 'notes.txt': pattern(10, 9) }), failed: true, refused: true,
      lines: [ownProblem('notes.zip holds no ROM (.md, .bin, .gen, .smd, .68k, .sgd, .mgd).', 'archive-no-rom',
        { archive: 'notes.zip', extensions: ['.md', '.bin', '.gen', '.smd', '.68k', '.sgd', '.mgd'] })] }],
  },
  {
    name: 'names that Windows, SD cards or downloads would change are prefilled as they take them',
    roms: [
      { file: 'Pac-Man 2: The New Adventures (USA).md', bytes: rom, dol: 'Pac-Man 2 - The New Adventures (USA).dol' },
      { file: "What's Michael? (Japan).gen", bytes: rom, dol: "What's Michael (Japan).dol" },
      { file: 'Game <beta> "final" | 2*.bin', bytes: rom, dol: "Game (beta) 'final' - 2.dol" },
      { file: 'CON.md', bytes: rom, dol: 'CON game.dol' },
      { file: 'Left\u202eto right.md', bytes: rom, dol: 'Leftto right.dol' },
      { file: `${'Long '.repeat(48)}(USA).md`, bytes: rom, dol: `${'Long '.repeat(47)}L.dol` },
      // What the browsers change in a download's name: "%", "~" and two blanks in a row.
      { file: '100% Fun & Games #1 ~$tmp.md', bytes: rom, dol: '100 percent Fun & Games #1 -$tmp.dol' },
      { file: '~start.md', bytes: rom, dol: '-start.dol' },
      { file: 'Two  blanks.gen', bytes: rom, dol: 'Two blanks.dol' },
      // Every other printable ASCII character is saved as it is, in every engine.
      { file: "Punctuation !#$&'()+,;=@[]^_`{} end.md", bytes: rom, dol: "Punctuation !#$&'()+,;=@[]^_`{} end.dol" },
    ],
  },
  {
    name: 'a typed name that the rule refuses is refused on its line, saying what to change',
    roms: [
      ['a:b.dol', 'A DOL\'s name can not hold the character ":": leave it out or put - in its place.', 'name-character', { character: '":"' }],
      ['what?.dol', 'A DOL\'s name can not hold the character "?": leave it out or put - in its place.', 'name-character', { character: '"?"' }],
      ['<beta>.dol', 'A DOL\'s name can not hold the characters "<" ">": leave them out or put - in their place.', 'name-characters', { characters: '"<" ">"' }],
      ['name.dol.', 'A DOL\'s name can not end in a blank or a dot: end it in .dol.', 'name-ends', { extension: '.dol' }],
      ['.dol', 'A DOL\'s name can not begin with a blank or a dot: take it away.', 'name-begins'],
      ['CON.dol', 'CON is a name that Windows keeps for a device: add a word to it, such as "CON game.dol".', 'name-device', { device: 'CON' }],
      ['lpt1.tar.dol', 'lpt1 is a name that Windows keeps for a device: add a word to it, such as "lpt1 game.dol".', 'name-device', { device: 'lpt1' }],
      ['plain', 'A DOL\'s name ends in .dol after a name of its own: add .dol to it.', 'name-no-extension', { extension: '.dol' }],
      ['a%20b.dol', 'A DOL\'s name can not hold the character "%": leave it out or put - in its place.', 'name-character', { character: '"%"' }],
      ['~start.dol', 'A DOL\'s name can not hold the character "~": leave it out or put - in its place.', 'name-character', { character: '"~"' }],
      ['two  blanks.dol', 'A DOL\'s name can not hold two blanks in a row: one is enough.', 'name-two-blanks'],
      [`${'é'.repeat(119)}.dol`, 'The name is 242 bytes long in UTF-8: shorten it to 240 bytes at most (240 plain letters, fewer in other scripts).', 'name-too-long', { size: 242, most: 240 }],
    ].map(([typed, line, code, params], index) => ({ file: `rom${index}.md`, bytes: rom, typed, failed: true,
      lines: [ownProblem(line, code, params)] })),
  },
  {
    name: 'a typed name with a bidirectional mark is refused',
    roms: [{ file: 'rom.md', bytes: rom, typed: 'evil\u202egpj.dol', failed: true,
      lines: [ownProblem('A DOL\'s name can not hold control or formatting characters (here U+202E): type the name again without them.',
        'name-hidden', { characters: ['U+202E'] })] }],
  },
  {
    name: 'damaged zips fail their own rows: the faults that their directory tells when chosen, the others as their DOLs are made',
    roms: [
      { file: 'Sonic (World).md', bytes: rom, dol: 'Sonic (World).dol' },
      // A zip's ROM is unpacked once, for its DOL: a fault in its bytes is found then.
      { file: 'Sonic (World).zip', bytes: damagedZip('Sonic (World).md', rom), failed: true,
        lines: [ownProblem('Sonic (World).zip is damaged: Sonic (World).md does not match its check.', 'archive-check-failed',
          { archive: 'Sonic (World).zip', entry: 'Sonic (World).md' })] },
      { file: 'Locked (World).zip', bytes: encryptedZip('Locked (World).md', rom), failed: true, refused: true,
        lines: [ownProblem('Locked (World).md in Locked (World).zip is encrypted: unpack it with its password first.', 'archive-entry-encrypted',
          { archive: 'Locked (World).zip', entry: 'Locked (World).md' })] },
      { file: 'Bad Stream (World).zip', failed: true,
        bytes: changedZip('Bad Stream (World).md', rom, (zip, view, at) => { zip[at.data] |= 0x06; }),
        lines: [ownProblem('Bad Stream (World).zip is damaged: its data does not unpack.', 'archive-damaged',
          { archive: 'Bad Stream (World).zip' })] },
      { file: 'Short (World).zip', bytes: changedZip('Short (World).md', rom, cutBy(10)), failed: true,
        lines: [ownProblem('Short (World).zip is damaged: its data does not unpack.', 'archive-damaged', { archive: 'Short (World).zip' })] },
      // Bytes after its deflate stream that belong to it by its sizes: its ROM is whole and matches its check.
      { file: 'Long (World).zip', bytes: changedZip('Long (World).md', rom, cutBy(-4)), dol: 'Long (World).dol', native: rom },
    ],
  },
  {
    name: 'zip bombs are refused at once, by the size their directory says or once their bytes pass it',
    roms: [
      { file: 'Bomb.zip', bytes: zipBomb(3 * 1024 ** 3, 3 * 1024 ** 3), failed: true, refused: true,
        lines: [ownProblem('Bomb.zip holds Bomb (World).md, larger than any Genesis/Megadrive cartridge: it is not unpacked.',
          'archive-rom-too-large', { archive: 'Bomb.zip', entry: 'Bomb (World).md' })] },
      // Its bytes are unpacked once, for its DOL: they stop at the size its directory says, which they do not match.
      { file: 'Lying Bomb.zip', bytes: zipBomb(3 * 1024 ** 3, 1024 ** 2), failed: true,
        lines: [ownProblem('Lying Bomb.zip is damaged: Bomb (World).md does not match its check.',
          'archive-check-failed', { archive: 'Lying Bomb.zip', entry: 'Bomb (World).md' })] },
      { file: 'Plain.md', bytes: rom, dol: 'Plain.dol' },
    ],
  },
  {
    name: 'zip entries are named by their own names: folders and drives left out, CP437 or Info-ZIP\'s Unicode Path read',
    roms: [
      { file: 'Back.zip', bytes: zipSync({ 'dir\\sub\\Back Slash.md': rom }), dol: 'Back Slash.dol', native: rom },
      { file: 'Drive.zip', bytes: zipSync({ 'C:\\Games\\Drive: Letter.md': rom }), dol: 'Drive - Letter.dol', native: rom },
      { file: 'Escape.zip', bytes: zipSync({ '../../evil/Escape.md': rom }), dol: 'Escape.dol', native: rom },
      { file: 'CP437.zip', bytes: changedZip('Pok?mon.md', rom, renamed(Buffer.from('Pok\x82mon.md', 'latin1'))),
        dol: 'Pokémon.dol', native: rom },
      { file: 'Unicode.zip', bytes: zipSync({ 'Pok_mon.md': [rom, { extra: { 0x7075: unicodePath('Pok_mon.md', 'Pokémon Unicode.md') } }] }),
        dol: 'Pokémon Unicode.dol', native: rom },
      { file: 'Nested.zip', bytes: zipSync({ 'inner.zip': zipSync({ 'Game.md': rom }), 'readme.txt': pattern(10, 9) }),
        failed: true, refused: true, lines: [ownProblem('inner.zip in Nested.zip is an archive itself, not a ROM: unpack it first.',
          'archive-holds-archive', { archive: 'Nested.zip', entry: 'inner.zip' })] },
    ],
  },
  {
    name: 'one DOL made and damaged zips: the summary speaks of no zip, as none is offered',
    roms: [{ file: 'Good.md', bytes: rom, dol: 'Good.dol' }, ...[1, 2, 3].map((n) => ({ file: `Bad ${n}.zip`,
      bytes: damagedZip(`Bad ${n}.md`, rom), failed: true,
      lines: [ownProblem(`Bad ${n}.zip is damaged: Bad ${n}.md does not match its check.`, 'archive-check-failed',
        { archive: `Bad ${n}.zip`, entry: `Bad ${n}.md` })] }))],
    summary: '1 DOL made: download it from its row. 3 failed.',
  },
  {
    name: 'packed files that the page does not open are refused with a hint; files that are no ROM are left out in one line',
    roms: [
      // Told by their first bytes, as the tools that made them write them.
      ...[['Sonic.tar', join(pattern(257, 3), new TextEncoder().encode('ustar'), rom)],
        ['Sonic.md.xz', join(Uint8Array.of(0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00), rom)],
        ['Sonic.rar', join(new TextEncoder().encode('Rar!\x1a\x07\x00'), rom)]].map(([file, bytes]) => ({ file, bytes,
        failed: true, refused: true, lines: [ownProblem(`${file} is packed in a way that the page does not open (it opens .zip, .7z and .gz files): unpack it first.`,
          'rom-packed', { file })] })),
      // Named a gzip, without a gzip's first bytes.
      { file: 'Sonic.tar.gz', bytes: rom, failed: true, refused: true,
        lines: [ownProblem('Sonic.tar.gz could not be opened: it is not the archive that its name says.', 'archive-not-this-kind',
          { archive: 'Sonic.tar.gz' })] },
      { file: 'Sonic.68k', bytes: rom, dol: 'Sonic.dol' },
    ],
    leftOut: ['Alex Kidd.sms', 'notes.txt', 'cover.jpg'],
  },
  {
    name: 'each row says what its ROM\'s header says, and whether its checks hold',
    roms: [
      { file: 'Sonic.md', bytes: sonic, dol: 'Sonic.dol',
        facts: cartridgeFacts(`SONIC THE HEDGEHOG · GM 00001009-00 · Japan, Americas, Europe · checksum matches · CRC-32 ${crcOf(sonic)}`,
          { name: 'SONIC THE HEDGEHOG', serial: 'GM 00001009-00', regions: 'JUE', checksum: true, crc: crcOf(sonic) }) },
      { file: 'Sonic (bad dump).md', bytes: badSonic, dol: 'Sonic (bad dump).dol',
        facts: cartridgeFacts(`SONIC THE HEDGEHOG · GM 00001009-00 · Americas · checksum does not match (the header says 1234, the ROM sums to ${badSonicSum}) · CRC-32 ${crcOf(badSonic)}`,
          { name: 'SONIC THE HEDGEHOG', serial: 'GM 00001009-00', regions: 'U', checksum: { stored: '1234', computed: badSonicSum }, crc: crcOf(badSonic) }) },
      // Empty ROMs among the others: refused, and no other ROM's facts on their rows.
      { file: 'Empty.md', bytes: new Uint8Array(0), failed: true, refused: true,
        lines: [ownProblem('Empty.md is empty (0 bytes): it holds no ROM to make a DOL of.', 'rom-empty', { file: 'Empty.md' })] },
      { file: 'Sonic (World).zip', bytes: zipSync({ 'Sonic (World).md': sonic }), dol: 'Sonic (World).dol', native: sonic,
        facts: cartridgeFacts(`SONIC THE HEDGEHOG · GM 00001009-00 · Japan, Americas, Europe · checksum matches · CRC-32 ${crcOf(sonic)}`,
          { name: 'SONIC THE HEDGEHOG', serial: 'GM 00001009-00', regions: 'JUE', checksum: true, crc: crcOf(sonic) }) },
      { file: 'Empty (World).zip', bytes: zipSync({ 'Empty (World).md': new Uint8Array(0) }), failed: true, refused: true,
        lines: [ownProblem('Empty (World).zip: Empty (World).md is empty (0 bytes): it holds no ROM to make a DOL of.', 'rom-empty',
          { file: 'Empty (World).zip: Empty (World).md' })] },
      { file: 'Alex Kidd.bin', bytes: rom, dol: 'Alex Kidd.dol',
        facts: own(`No Genesis/Megadrive header at 0x100 (a ROM of another console, say) · CRC-32 ${crcOf(rom)}`,
          'facts.noHeader') + (inEnglish ? '' : ` · CRC-32 ${crcOf(rom)}`) },
    ],
  },
  {
    name: 'a zip chosen as the data file is named as such',
    dataFile: zipSync({ 'brevanta.bin': dataFile }),
    dataFileName: 'brevanta.zip',
    ask: ownProblem('brevanta.zip is a zip, not the data file: unpack it, or choose brevanta.bin, which comes with the emulator.',
      'data-file-zip', { file: 'brevanta.zip', dataFile: 'brevanta.bin' }),
    roms: [{ file: 'rom.md', bytes: rom, dol: 'rom.dol', lines: [] }],
  },
  {
    name: 'a ROM chosen as the data file is named as such',
    dataFile: genesisRom,
    dataFileName: 'Sonic.bin',
    ask: ownProblem('Sonic.bin is a ROM, not the data file: choose brevanta.bin, which comes with the emulator, and choose the ROM below.',
      'data-file-rom', { file: 'Sonic.bin', dataFile: 'brevanta.bin' }),
    roms: [{ file: 'rom.md', bytes: rom, dol: 'rom.dol', lines: [] }],
  },
  {
    name: 'no data file chosen: the page asks for it',
    dataFile: null,
    ask: own('Choose the data file brevanta.bin first: it comes with the emulator.', 'dataFile.first'),
    roms: [{ file: 'rom.md', bytes: rom, dol: 'rom.dol', lines: [] }],
  },
  {
    name: 'a zip chosen as the data file and the button pressed at once: the page asks for the data file',
    dataFile: zipSync({ 'brevanta.bin': dataFile }),
    dataFileName: 'brevanta.zip',
    pressAtOnce: true,
    ask: ownProblem('brevanta.zip is a zip, not the data file: unpack it, or choose brevanta.bin, which comes with the emulator.',
      'data-file-zip', { file: 'brevanta.zip', dataFile: 'brevanta.bin' }),
    roms: [{ file: 'Sonic (World).zip', bytes: zipSync({ 'Sonic (World).md': rom }), lines: [] }],
  },
  {
    name: 'a zip or a ROM that can no longer be read (gone from a USB stick) fails its own row alone, in the page\'s words',
    before: unreadable,
    beforeArgs: ['Gone (World).zip', 'Gone.md'],
    roms: [
      { file: 'Kept (World).zip', bytes: zipSync({ 'Kept (World).md': rom }), dol: 'Kept (World).dol', native: rom },
      { file: 'Gone (World).zip', bytes: zipSync({ 'Gone (World).md': rom }), failed: true, refused: true,
        lines: [ownProblem('Gone (World).zip is no longer as it was chosen (changed, moved or taken away): choose it again.',
          'file-changed-or-gone', { file: 'Gone (World).zip' })] },
      // Refused once its first bytes are read to tell what it is: the page's own words, in every language.
      { file: 'Gone.md', bytes: rom, failed: true, refused: true,
        lines: [ownProblem('Gone.md is no longer as it was chosen (changed, moved or taken away): choose it again.',
          'file-changed-or-gone', { file: 'Gone.md' })] },
      { file: 'Plain.md', bytes: rom, dol: 'Plain.dol' },
    ],
  },
  {
    name: 'a name typed while the zips are still being looked into is kept',
    before: slow,
    beforeArgs: ['Slow (World).zip'],
    roms: [
      { file: 'Slow (World).zip', bytes: zipSync({ 'Slow (World).md': rom }), dol: 'Slow (World).dol', native: rom },
      { file: 'Game.md', bytes: rom, typeAtOnce: true, typed: 'My own name.dol', dol: 'My own name.dol' },
    ],
  },
];

// ---- the console program, for what the page must match ----

function nativeRun(dataFileBytes, romBytes) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-native-'));
  try {
    fs.writeFileSync(path.join(folder, 'brevanta.bin'), dataFileBytes);
    fs.writeFileSync(path.join(folder, 'rom'), romBytes);
    const run = spawnSync(program, ['rom'], { cwd: folder, input: 'native.dol\n', encoding: 'utf8' });
    assert.equal(run.error, undefined, `could not run ${program}`);
    const dolPath = path.join(folder, 'native.dol');
    return {
      // The page leaves out the banner and the prompt.
      lines: run.stdout.split('\n').slice(2, -1),
      dol: run.status === 0 ? fs.readFileSync(dolPath) : null,
    };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// ---- the browser ----

let browser;
let scratch;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), `brevanta-page-${engine}-`));
  browser = await launch(engine, scratch, { language: inEnglish ? undefined : language });
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

const openPage = () => browser.open(pathToFileURL(pageFile).href);

function sameBytes(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: size`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: bytes differ`);
}

const text = (page, selector) => page.evaluate((found) => document.querySelector(found)?.textContent ?? null, selector);

// Nothing the page reported as an error, and no request that left the machine.
async function assertQuiet(page) {
  assert.deepEqual(await page.errors(), []);
  const elsewhere = (await page.requests()).filter((url) => !/^(file|data|blob):/.test(url));
  assert.deepEqual(elsewhere, [], 'the page made no network request');
}

describe(`the web page in ${engine}${inEnglish ? '' : `, in ${language}`}`, () => {
  for (const c of cases) {
    test(c.name, async () => {
      const folder = fs.mkdtempSync(path.join(scratch, 'case-'));
      const chosen = [];
      const choose = (name, bytes) => {
        const file = path.join(folder, 'chosen', String(chosen.length), name);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, bytes);
        chosen.push(file);
        return file;
      };
      const dataBytes = c.dataFile === undefined ? dataFile : c.dataFile;
      const page = await openPage();
      try {
        if (c.before) await page.evaluate(c.before, ...(c.beforeArgs ?? []));
        if (dataBytes) await page.choose('#data-file', [choose(c.dataFileName ?? 'brevanta.bin', dataBytes)]);
        if (c.toldWhenChosen) {
          await page.waitFor((told) => document.querySelector('#message').textContent === told, c.ask);
          assert.equal(await page.evaluate(() => document.querySelectorAll('#results li').length), 0);
        }
        await page.choose('#roms', c.roms.map((r) => choose(r.file, r.bytes)).concat((c.leftOut ?? []).map((file) => choose(file, rom))));
        // An archive of several ROMs is a row for each of them.
        const rows = c.roms.flatMap((r) => r.inside ?? [r]);

        // The names are prefilled once the ROMs are read; a person may type
        // one before that, or press the button at once.
        for (const [index, r] of c.pressAtOnce ? [] : rows.entries()) {
          const input = `#results li.result:nth-child(${index + 1}) .output-name`;
          // A file that the page refuses gets no name: its field is disabled instead.
          if (r.typeAtOnce) await page.waitFor((selector) => document.querySelector(selector) !== null, input);
          else {
            await page.waitFor((selector) => document.querySelector(selector) !== null
              && (document.querySelector(selector).value !== '' || document.querySelector(selector).disabled), input);
          }
          if (r.typed !== undefined) await page.type(input, r.typed);
        }
        // The button is pressed from the keyboard, as any control can be.
        await page.press('#create', 'Enter');
        await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');

        const message = await page.evaluate(() => document.querySelector('#message').textContent);
        assert.equal(message, c.ask ?? '');
        // The page chose the browser's language.
        assert.equal(await page.evaluate(() => document.documentElement.lang), language);
        const itemCount = await page.evaluate(() => document.querySelectorAll('#results li.result').length);
        assert.equal(itemCount, rows.length);
        // The files that are no ROM make no row: one line above the rows names them.
        if (c.leftOut && inEnglish) {
          assert.equal(await text(page, '#left-out'), `${c.leftOut.length} files that are not ROMs were left out: ${c.leftOut.join(', ')}.`);
        }
        const made = [];
        for (const [index, r] of rows.entries()) {
          const item = `#results li.result:nth-child(${index + 1})`;
          const shown = await page.evaluate((selector) => {
            const li = document.querySelector(selector);
            return {
              rom: li.dataset.rom,
              name: li.querySelector('.output-name').value,
              lines: [...li.querySelectorAll('.line')].map((line) => line.textContent),
              lastFailure: li.querySelector('.line:last-of-type')?.classList.contains('failure') ?? false,
              failed: li.classList.contains('failed'),
              refused: li.classList.contains('refused'),
              labelled: li.querySelector('.output-name').labels.length === 1,
              // The whole name shows in its field: it is never cut before ".dol".
              whole: li.querySelector('.output-name').scrollWidth <= li.querySelector('.output-name').clientWidth &&
                li.querySelector('.output-name').scrollHeight <= li.querySelector('.output-name').clientHeight + 1,
              offered: li.querySelector('a.download') !== null,
              layout: li.querySelector('figure.layout') !== null,
              cut: li.classList.contains('cut'),
              note: li.querySelector('.note:not([hidden])')?.textContent ?? null,
            };
          }, item);
          assert.equal(shown.rom, r.file);
          assert.ok(shown.labelled, 'the name field has a label');
          assert.ok(shown.whole, 'the whole name shows in its field');
          if (r.dol) assert.equal(shown.name, r.dol);
          // A file that the page refuses says so in its row, and gets no DOL name:
          // it is shown apart from the DOLs that fail, and makes none.
          if (r.refused) {
            assert.equal(shown.name, '');
            assert.equal(shown.note, r.lines[0]);
            assert.equal(shown.refused, true, 'the row is marked as refused');
            assert.equal(shown.failed, false, 'a refused file is no failure');
            assert.equal(shown.offered, false, 'no DOL is offered');
            continue;
          }
          if (r.failed || c.ask) {
            assert.deepEqual(shown.lines, r.lines);
            assert.equal(shown.failed, Boolean(r.failed));
            if (r.failed) assert.ok(shown.lastFailure, 'the failure is marked');
            assert.equal(shown.offered, false, 'no DOL is offered');
            continue;
          }
          const expected = nativeRun(dataBytes, r.native ?? r.bytes);
          assert.deepEqual(shown.lines, r.lines ?? versionsOf(expected.lines));
          assert.equal(shown.failed, false);
          assert.ok(shown.layout, 'the layout picture is shown');
          // What the ROM's header says, found once the batch is over.
          if (r.facts) {
            await page.waitFor((selector) => document.querySelector(`${selector} .facts:not([hidden])`) !== null, item);
            assert.equal(await page.evaluate((selector) => document.querySelector(`${selector} .facts`).textContent, item), r.facts);
          }
          // A ROM over the cartridge area is marked in its row, not only in its lines.
          assert.equal(shown.cut, Boolean(r.cut));
          if (r.cut && inEnglish) assert.match(shown.note, /only its first 4 MiB are in the DOL/);
          if (r.cut && !inEnglish) assert.equal(shown.note, say(language, 'row.cut', { size: { size: areaSize } }));
          const file = await page.download(`${item} a.download`);
          assert.equal(file.name, r.dol);
          sameBytes(file.bytes, expected.dol, r.dol);
          made.push([r.dol, expected.dol]);
        }

        // The summary's words are checked in English; its parts in every language by the layout's test.
        if (c.summary && inEnglish) assert.equal(await page.evaluate(() => document.querySelector('#summary').textContent), c.summary);
        const offersAll = await page.evaluate(() => document.querySelector('a#download-all') !== null);
        if (made.length > 1) {
          assert.ok(offersAll, 'all DOLs are offered in one zip');
          const zip = await page.download('a#download-all');
          const zipFile = path.join(folder, zip.name);
          fs.writeFileSync(zipFile, zip.bytes);
          const entries = Object.fromEntries(zipEntries([zipFile]).map(({ name, bytes }) => [name, bytes]));
          assert.deepEqual(Object.keys(entries).sort(), made.map(([name]) => name).sort());
          for (const [name, bytes] of made) sameBytes(entries[name], bytes, `${name} in the zip`);
        } else {
          assert.equal(offersAll, false);
        }

        // The README's picture is Chromium's, once each row says what its ROM is.
        if (c.screenshot && screenshot && engine === 'chromium') {
          await page.waitFor((count) => document.querySelectorAll('li.result .facts:not([hidden])').length === count, rows.length);
          await page.screenshot(screenshot);
        }
        await assertQuiet(page);
      } finally {
        await page.close();
      }
    });
  }

  // Dropped files: the name of each and what the page takes them for.
  const drops = [
    { name: 'brevanta.bin is the data file, the others ROMs', dataFile: 'brevanta.bin' },
    { name: 'a data file that a browser renamed is the data file', dataFile: 'brevanta (1).bin' },
    { name: 'two data files are told, and neither is taken', dataFile: 'BREVANTA.BIN', second: 'brevanta.bin',
      message: 'BREVANTA.BIN and brevanta.bin were dropped together: drop or choose just one of them as the data file.' },
  ];
  for (const drop of drops) {
    englishTest(`files dropped on the page: ${drop.name}`, async () => {
      const page = await openPage();
      try {
        await page.evaluate((names, data, romBytes) => {
          const transfer = new DataTransfer();
          transfer.items.add(new File([new Uint8Array(romBytes)], 'Dropped (Japan).md'));
          for (const name of names) transfer.items.add(new File([new Uint8Array(data)], name));
          document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        }, [drop.dataFile, drop.second].filter(Boolean), [...sample.dataFile], [...sample.rom]);
        await page.waitFor(() => document.querySelector('.output-name')?.value !== '');
        const chosen = await page.evaluate(() => ({
          dataFile: [...document.querySelector('#data-file').files].map((file) => file.name),
          roms: [...document.querySelector('#roms').files].map((file) => file.name),
          message: document.querySelector('#message').textContent,
        }));
        assert.deepEqual(chosen, { dataFile: drop.message ? [] : [drop.dataFile], roms: ['Dropped (Japan).md'],
          message: drop.message ?? '' });
        if (drop.message) return;
        await page.click('#create');
        await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
        const file = await page.download('li.result a.download');
        assert.equal(file.name, 'Dropped (Japan).dol');
        sameBytes(file.bytes, nativeRun(sample.dataFile, sample.rom).dol, file.name);
        await assertQuiet(page);
      } finally {
        await page.close();
      }
    });
  }

  // Chooses the data file and one ROM, and makes its DOL.
  async function makeOne(page, dataFilePath, romPath) {
    await page.choose('#data-file', [dataFilePath]);
    await page.choose('#roms', [romPath]);
    await page.waitFor(() => document.querySelector('.output-name')?.value !== '');
    await page.click('#create');
    await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
  }
  // What the page offers to save, what it shows as made, and its message.
  const offered = (page) => page.evaluate(() => ({
    offered: document.querySelectorAll('a.download, a.download-all').length,
    made: document.querySelectorAll('li.result.made').length,
    message: document.querySelector('#message').textContent,
  }));

  englishTest('another data file after a batch: no row still offers a DOL made from the one before', async () => {
    const folder = fs.mkdtempSync(path.join(scratch, 'changed-'));
    const file = (name, bytes) => {
      fs.mkdirSync(path.join(folder, String(bytes.length)), { recursive: true });
      const at = path.join(folder, String(bytes.length), name);
      fs.writeFileSync(at, bytes);
      return at;
    };
    const page = await openPage();
    try {
      await makeOne(page, file('brevanta.bin', dataFile), file('rom.md', rom));
      assert.ok(await page.evaluate(() => document.querySelector('li.result a.download') !== null));
      await page.choose('#data-file', [file('brevanta.bin', sample.dataFile)]);
      assert.deepEqual(await offered(page), { offered: 0, made: 0,
        message: 'The data file changed: press the button to make the DOLs with this one.' });
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a name changed after its DOL was made takes the row back; the DOL is then made under the new name', async () => {
    const folder = fs.mkdtempSync(path.join(scratch, 'renamed-'));
    fs.writeFileSync(path.join(folder, 'brevanta.bin'), dataFile);
    fs.writeFileSync(path.join(folder, 'rom.md'), rom);
    const page = await openPage();
    try {
      await makeOne(page, path.join(folder, 'brevanta.bin'), path.join(folder, 'rom.md'));
      await page.type('.output-name', 'Renamed.dol');
      assert.deepEqual(await offered(page), { offered: 0, made: 0,
        message: 'The DOL of rom.md has a new name: press the button to make it under that name.' });
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '2');
      const file = await page.download('li.result a.download');
      assert.equal(file.name, 'Renamed.dol');
      sameBytes(file.bytes, nativeRun(dataFile, rom).dol, file.name);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a row taken back after a batch takes the zip with it, which holds that DOL as it was', async () => {
    const folder = fs.mkdtempSync(path.join(scratch, 'taken-back-'));
    fs.writeFileSync(path.join(folder, 'brevanta.bin'), dataFile);
    fs.writeFileSync(path.join(folder, 'one.md'), rom);
    fs.writeFileSync(path.join(folder, 'two.md'), pattern(70_000, 31));
    const page = await openPage();
    try {
      await page.choose('#data-file', [path.join(folder, 'brevanta.bin')]);
      await page.choose('#roms', ['one.md', 'two.md'].map((name) => path.join(folder, name)));
      await page.waitFor(() => [...document.querySelectorAll('.output-name')].every((field) => field.value !== ''));
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      assert.equal((await offered(page)).offered, 3);
      await page.type('.output-name', 'Renamed.dol');
      assert.deepEqual(await offered(page), { offered: 1, made: 1,
        message: 'The DOL of one.md has a new name: press the button to make it under that name.' });
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  // Files of their own for a test, in folders of their own: { name: bytes } → paths.
  const filesOf = (prefix, named) => filesIn(scratch, prefix, named);

  // Chooses the data file and the ROMs, and presses the button once the names are given.
  // Waits until each of `count` rows has its DOL's name, or is refused one.
  const namesGiven = (page, count) => page.waitFor((n) => document.querySelectorAll('.output-name').length === n &&
    [...document.querySelectorAll('.output-name')].every((input) => input.value !== '' || input.disabled), count);

  async function chooseAndPress(page, dataFilePath, romPaths) {
    await page.choose('#data-file', [dataFilePath]);
    await page.choose('#roms', romPaths);
    await namesGiven(page, romPaths.length);
    await page.click('#create');
  }

  async function makeAll(page, dataFilePath, romPaths, runs = 1) {
    await chooseAndPress(page, dataFilePath, romPaths);
    await page.waitFor((n) => document.querySelector('#results').dataset.runs === String(n), runs);
  }

  englishTest('a DOL\'s link clicked just before another data file is chosen saves nothing', async () => {
    const [data, other, one, two] = filesOf('relink-', { 'brevanta.bin': dataFile, 'other.bin': sample.dataFile,
      'one.md': rom, 'two.md': pattern(1000, 8) });
    const page = await openPage();
    try {
      await makeAll(page, data, [one, two]);
      // A DOL bound for the zip is not held, so its link makes it again:
      // from a ROM read slowly, so that the other data file comes first.
      await page.evaluate(slow, 'one.md');
      await page.evaluate(() => document.querySelector('li.result a.download').click());
      await page.choose('#data-file', [other]);
      assert.deepEqual(await page.landedMeanwhile(2000), [], 'no DOL was saved');
      assert.equal((await offered(page)).made, 0);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a second click on a DOL\'s link while it is made again saves it once', async () => {
    const [data, one, two] = filesOf('double-', { 'brevanta.bin': dataFile, 'one.md': rom, 'two.md': pattern(1000, 8) });
    const page = await openPage();
    try {
      await makeAll(page, data, [one, two]);
      const file = await page.downloadBy(() => {
        const link = document.querySelector('li.result a.download');
        link.click();
        link.click();
      });
      assert.equal(file.name, 'one.dol');
      sameBytes(file.bytes, nativeRun(dataFile, rom).dol, file.name);
      assert.deepEqual(await page.landedMeanwhile(1500), [], 'the second click saved nothing more');
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('Cancel pressed as the last DOL is made: the batch ran to its end, and the page says nothing of a cancel', async () => {
    const [data, ...roms] = filesOf('late-', { 'brevanta.bin': dataFile, 'a.md': rom, 'b.md': rom, 'c.md': rom });
    const page = await openPage();
    try {
      await page.evaluate(() => {
        const text = document.querySelector('#progress-text');
        new MutationObserver(() => {
          if (text.textContent === '3 of 3 made') document.querySelector('#cancel').click();
        }).observe(text, { childList: true, characterData: true, subtree: true });
      });
      await makeAll(page, data, roms);
      assert.deepEqual(await offered(page), { offered: 4, made: 3, message: '' });
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a picker cancelled keeps the last batch\'s rows and zip', async (t) => {
    const [data, one, two] = filesOf('picker-', { 'brevanta.bin': dataFile, 'one.md': rom, 'two.md': pattern(1000, 8) });
    const page = await openPage();
    try {
      if (!await page.evaluate(() => document.querySelector('input[name=delivery][value=zip-file]') !== null)) {
        t.skip('this browser offers no picker');
        return;
      }
      await makeAll(page, data, [one, two]);
      const before = await offered(page);
      await page.evaluate(() => {
        window.showSaveFilePicker = () => Promise.reject(new DOMException('The user aborted a request.', 'AbortError'));
        document.querySelector('input[name=delivery][value=zip-file]').click();
      });
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '2');
      assert.deepEqual(await offered(page), before);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('only what the run reads: a ROM up to the cartridge area and one byte more, a zip from its directory', async () => {
    const manual = pattern(3 * 1024 * 1024, 12);
    const packed = zipSync({ 'Packed (World).md': [rom, { level: 0 }], 'manual.pdf': [manual, { level: 0 }] });
    const large = pattern(areaSize + 2 * 1024 * 1024, 13);
    const [data, big, zip] = filesOf('reads-', { 'brevanta.bin': dataFile, 'Big.md': large, 'Packed (World).zip': packed });
    const page = await openPage();
    try {
      await page.evaluate(() => {
        window.bytesRead = {};
        const slice = Blob.prototype.slice;
        Blob.prototype.slice = function (start = 0, end = this.size, ...rest) {
          if (this.name) window.bytesRead[this.name] = (window.bytesRead[this.name] ?? 0) + Math.min(end, this.size) - start;
          return slice.call(this, start, end, ...rest);
        };
      });
      // What each row says of its ROM is read from all of it, before the batch; the run's own reads are counted.
      await page.choose('#data-file', [data]);
      await page.choose('#roms', [big, zip]);
      await page.waitFor(() => document.querySelectorAll('li.result .facts:not([hidden])').length === 2);
      await page.evaluate(() => { window.bytesRead = {}; });
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      assert.equal((await offered(page)).made, 2);
      const read = await page.evaluate(() => window.bytesRead);
      assert.equal(read['Big.md'], areaSize + 1);
      // Its end, where the directory is, and its ROM; not the manual.
      const endLook = 0xffff + 22 + 20;
      assert.ok(read['Packed (World).zip'] <= rom.length + endLook + 1000, `${read['Packed (World).zip']} bytes of the zip read`);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a lone ROM is read before the click, and its DOL is made with the data file chosen last', async () => {
    const other = pattern(900_000, 14);
    const [dataBefore, data, lone] = filesOf('ahead-', { 'brevanta.bin': dataFile, 'brevanta (2).bin': sample.dataFile, 'Lone.md': other });
    const page = await openPage();
    try {
      await page.evaluate(() => {
        window.bytesRead = 0;
        const slice = Blob.prototype.slice;
        Blob.prototype.slice = function (start = 0, end = this.size, ...rest) {
          if (this.name === 'Lone.md') window.bytesRead += Math.min(end, this.size) - start;
          return slice.call(this, start, end, ...rest);
        };
        // A file read whole is not sliced.
        const whole = File.prototype.arrayBuffer;
        File.prototype.arrayBuffer = function () {
          if (this.name === 'Lone.md') window.bytesRead += this.size;
          return whole.call(this);
        };
      });
      await page.choose('#data-file', [dataBefore]);
      await page.choose('#roms', [lone]);
      // Read once to say what it is, once for its DOL.
      await page.waitFor((size) => window.bytesRead >= 2 * size, other.length);
      await page.evaluate(() => { window.bytesRead = 0; });
      // Another data file: the ROM is read for it again.
      await page.choose('#data-file', [data]);
      await page.waitFor((size) => window.bytesRead >= size, other.length);
      await page.evaluate(() => { window.bytesRead = 0; });
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      assert.equal(await page.evaluate(() => window.bytesRead), 0, 'the ROM was read again at the click');
      const file = await page.download('li.result a.download');
      assert.equal(file.name, 'Lone.dol');
      sameBytes(file.bytes, nativeRun(sample.dataFile, other).dol, file.name);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a ROM changed on disk after it was chosen is refused on its row, in the page\'s own words', async () => {
    const [data, kept, changed] = filesOf('changed-rom-', { 'brevanta.bin': dataFile, 'Kept.md': rom, 'Changed.md': rom });
    const page = await openPage();
    try {
      await page.choose('#data-file', [data]);
      await page.choose('#roms', [kept, changed]);
      await namesGiven(page, 2);
      // Written again, larger, later: as a ROM dumped again over the one chosen.
      await new Promise((resolve) => setTimeout(resolve, 1100));
      fs.writeFileSync(changed, pattern(rom.length + 5000, 99));
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const shown = await page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => ({
        outcome: li.querySelector('.outcome')?.textContent, lines: [...li.querySelectorAll('.line')].map((l) => l.textContent) })));
      assert.equal(shown[0].outcome, 'Created');
      // WebKit tells a changed file as one taken away.
      const refusal = engine === 'webkit' ? 'is no longer as it was chosen (changed, moved or taken away)' : 'changed after it was chosen';
      assert.deepEqual(shown[1], { outcome: 'Failed', lines: [`Changed.md ${refusal}: choose it again.`] });
      const file = await page.download('li.result a.download');
      sameBytes(file.bytes, nativeRun(dataFile, rom).dol, file.name);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a zip changed on disk after it was chosen fails its own row alone, with the words a changed ROM gets', async () => {
    const [data, kept, changed, plain] = filesOf('changed-zip-', { 'brevanta.bin': dataFile,
      'Kept (World).zip': zipSync({ 'Kept (World).md': rom }), 'Changed (World).zip': zipSync({ 'Changed (World).md': rom }),
      'Plain.md': rom });
    const page = await openPage();
    try {
      await page.choose('#data-file', [data]);
      await page.choose('#roms', [kept, changed, plain]);
      await namesGiven(page, 3);
      // Cut short, later: as a download of it begun again over the one chosen.
      await new Promise((resolve) => setTimeout(resolve, 1100));
      fs.writeFileSync(changed, fs.readFileSync(changed).subarray(0, 1000));
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const shown = await page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => ({
        outcome: li.querySelector('.outcome')?.textContent, lines: [...li.querySelectorAll('.line')].map((l) => l.textContent) })));
      assert.deepEqual(shown.map((row) => row.outcome), ['Created', 'Failed', 'Created']);
      // WebKit tells a changed file as one taken away.
      const refusal = engine === 'webkit' ? 'is no longer as it was chosen (changed, moved or taken away)' : 'changed after it was chosen';
      assert.deepEqual(shown[1].lines, [`Changed (World).zip ${refusal}: choose it again.`]);
      assert.equal(await page.evaluate(() => document.querySelector('#message').textContent), '');
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('other ROMs chosen after a batch: its progress goes with its rows', async () => {
    const [data, one, two] = filesOf('again-', { 'brevanta.bin': dataFile, 'one.md': rom, 'two.md': rom });
    const page = await openPage();
    try {
      await makeAll(page, data, [one]);
      assert.equal(await page.evaluate(() => document.querySelector('#progress-area').hidden), false);
      await page.choose('#roms', [two]);
      // (WebKit's driver adds the file to those chosen before.)
      await page.waitFor(() => [...document.querySelectorAll('#results li.result')].some((li) => li.dataset.rom === 'two.md'));
      assert.equal(await page.evaluate(() => document.querySelector('#progress-area').hidden), true);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a script that is not one of the page\'s own files is refused', async () => {
    const page = await openPage();
    try {
      // Each would run, and set its flag, without the page's Content-Security-Policy.
      const ran = await page.evaluate(() => new Promise((resolve) => {
        const script = (setUp) => {
          const element = document.createElement('script');
          setUp(element);
          document.head.append(element);
        };
        script((element) => { element.textContent = 'window.ran = [...(window.ran ?? []), "inline"];'; });
        script((element) => { element.src = 'data:text/javascript,window.ran = [...(window.ran ?? []), "data"];'; });
        script((element) => {
          element.src = URL.createObjectURL(new Blob(['window.ran = [...(window.ran ?? []), "blob"];'], { type: 'text/javascript' }));
        });
        script((element) => { element.src = 'https://example.invalid/script.js'; });
        setTimeout(() => resolve(window.ran ?? []), 1000);
      }));
      assert.deepEqual(ran, []);
    } finally {
      await page.close();
    }
  });

  englishTest('a batch with failures ends with a summary, and the failed rows are a click away', async () => {
    const [data, ...roms] = filesOf('summary-', { 'brevanta.bin': dataFile, 'one.md': rom, 'empty.md': new Uint8Array(0),
      'big.md': pattern(areaSize + 100, 5), 'two.gen': pattern(1000, 8) });
    const page = await openPage();
    try {
      await page.choose('#data-file', [data]);
      await page.choose('#roms', roms);
      await namesGiven(page, roms.length);
      // A name that no file system takes fails its DOL at the button.
      await page.type('li.result:nth-child(4) .output-name', 'CON.dol');
      // It is told as it is typed, before the button.
      assert.equal(await text(page, 'li.result:nth-child(4) .name-problem'),
        'CON is a name that Windows keeps for a device: add a word to it, such as "CON game.dol".');
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      assert.match(await page.evaluate(() => document.querySelector('#summary').textContent),
        /^2 DOLs made: all of them in one zip of [\d.]+ MiB, or each one from its row\. 1 failed, 1 file not used, 1 made from only the first 4 MiB of a larger ROM\.$/);
      const toggle = () => page.evaluate(() => {
        const button = document.querySelector('#take button');
        return { pressed: button.getAttribute('aria-pressed'), text: button.textContent };
      });
      assert.deepEqual(await toggle(), { pressed: 'false', text: 'Show only the one that failed' });
      await page.click('#take button');
      assert.deepEqual(await toggle(), { pressed: 'true', text: 'Show all the rows' });
      // The ROMs of the rows that take room on the page.
      const visible = () => page.evaluate(() => [...document.querySelectorAll('li.result')]
        .filter((li) => li.getBoundingClientRect().height > 0).map((li) => li.dataset.rom));
      assert.deepEqual(await visible(), ['two.gen']);
      await page.click('#take button');
      assert.equal((await visible()).length, 4);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a folder chosen, a file added, a row removed from the keyboard: the DOLs of what is left', async () => {
    const library = fs.mkdtempSync(path.join(scratch, 'folder-'));
    const files = { 'brevanta.bin': dataFile, 'Genesis/A (World).md': rom, 'Genesis/B (World).md': pattern(1000, 81),
      'Genesis/more/C (World).md': pattern(2000, 82) };
    for (const [name, bytes] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(path.join(library, 'lib', name)), { recursive: true });
      fs.writeFileSync(path.join(library, 'lib', name), bytes);
    }
    const [added] = filesOf('added-', { 'D.md': pattern(3000, 83) });
    const page = await openPage();
    try {
      // Firefox's and WebKit's drivers set no folder on an input: there, its files are chosen together.
      const viaFolder = engine === 'chromium';
      const shownAs = (name) => (viaFolder ? `lib/${name}` : path.basename(name));
      if (viaFolder) await page.choose('#rom-folder', [path.join(library, 'lib')]);
      else await page.choose('#roms', Object.keys(files).map((name) => path.join(library, 'lib', name)));
      const rowsShown = () => page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => li.dataset.rom).sort());
      await namesGiven(page, 3);
      assert.deepEqual(await rowsShown(), ['Genesis/A (World).md', 'Genesis/B (World).md', 'Genesis/more/C (World).md'].map(shownAs));
      // The folder's brevanta.bin is the data file.
      await page.waitFor(() => document.querySelector('#data-file-state').classList.contains('fine'));
      await page.choose('#roms', [added]);
      await namesGiven(page, 4);
      assert.equal(await text(page, '#chosen-count'), '4 ROMs');
      const removed = await page.evaluate((name) => [...document.querySelectorAll('li.result')]
        .findIndex((li) => li.dataset.rom === name) + 1, shownAs('Genesis/B (World).md'));
      const next = await page.evaluate((n) => document.querySelector(`li.result:nth-child(${n + 1})`).dataset.rom, removed);
      await page.press(`li.result:nth-child(${removed}) button.remove`, 'Enter');
      await namesGiven(page, 3);
      assert.deepEqual(await rowsShown(), ['D.md', shownAs('Genesis/A (World).md'), shownAs('Genesis/more/C (World).md')].sort());
      // The keyboard's focus goes to the next row's own button.
      assert.equal(await page.evaluate(() => document.activeElement.closest('li.result')?.dataset.rom), next);
      assert.equal(await text(page, '#chosen-count'), '3 ROMs');
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const zip = await page.download('a#download-all');
      const zipFile = path.join(library, zip.name);
      fs.writeFileSync(zipFile, zip.bytes);
      assert.deepEqual(zipEntries([zipFile]).map(({ name }) => name).sort(), ['A (World).dol', 'C (World).dol', 'D.dol']);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('a folder\'s ROMs are rows in the order of their names, not the disk\'s', async (t) => {
    if (engine !== 'chromium') {
      t.skip('Firefox\'s and WebKit\'s drivers set no folder on an input');
      return;
    }
    const library = fs.mkdtempSync(path.join(scratch, 'order-'));
    const names = ['Game 10.md', 'Game 2.md', 'Game 1.md', 'Aero.md', 'more/Zero.md', 'Game 21.md'];
    for (const [index, name] of names.entries()) {
      fs.mkdirSync(path.dirname(path.join(library, 'lib', name)), { recursive: true });
      fs.writeFileSync(path.join(library, 'lib', name), pattern(1000 + index, 70 + index));
    }
    const page = await openPage();
    try {
      await page.choose('#rom-folder', [path.join(library, 'lib')]);
      await page.waitFor((count) => document.querySelectorAll('li.result').length === count, names.length);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => li.dataset.rom)),
        ['Aero.md', 'Game 1.md', 'Game 2.md', 'Game 10.md', 'Game 21.md', 'more/Zero.md'].map((name) => `lib/${name}`));
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('the button pressed right after Cancel is taken: the next batch makes every DOL', async () => {
    const names = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`Game ${i + 1}.md`, pattern(300_000, 90 + i)]));
    const [data, ...roms] = filesOf('again-', { 'brevanta.bin': dataFile, ...names });
    const page = await openPage();
    try {
      await page.evaluate(slow, 'Game 30.md');
      await chooseAndPress(page, data, roms);
      await page.waitFor(() => document.querySelectorAll('li.result.made').length >= 1);
      await page.evaluate(() => {
        document.querySelector('#cancel').click();
        document.querySelector('#create').click();
      });
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '2');
      assert.equal(await page.evaluate(() => document.querySelectorAll('li.result.made').length), 30);
      assert.match(await text(page, '#summary'), /^30 DOLs made/);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('files dragged over the page are told what a drop does; anything else dragged is not', async () => {
    const page = await openPage();
    try {
      const dragged = await page.evaluate(() => {
        const fire = (type, transfer) => document.body.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
        const files = new DataTransfer();
        files.items.add(new File(['x'], 'Game.md'));
        const words = new DataTransfer();
        words.setData('text/plain', 'some words');
        const shown = () => getComputedStyle(document.querySelector('.drop-feedback')).display !== 'none';
        const seen = [];
        fire('dragenter', words);
        seen.push(shown());
        fire('dragenter', files);
        seen.push(shown(), document.querySelector('.drop-feedback').textContent);
        fire('dragleave', files);
        seen.push(shown());
        return seen;
      });
      assert.deepEqual(dragged, [false, true, 'Drop them to add them', false]);
    } finally {
      await page.close();
    }
  });

  englishTest('a ROM chosen twice is made once, and the page says so', async () => {
    const page = await openPage();
    try {
      await page.evaluate((data, romBytes) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], 'brevanta.bin'));
        const twice = new File([new Uint8Array(romBytes)], 'Twice (World).md', { lastModified: 1_000_000 });
        transfer.items.add(twice);
        transfer.items.add(new File([new Uint8Array(romBytes)], 'Twice (World).md', { lastModified: 1_000_000 }));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, [...sample.dataFile], [...sample.rom]);
      await page.waitFor(() => document.querySelectorAll('.output-name').length === 2 &&
        document.querySelectorAll('.output-name')[1].disabled);
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const shown = await page.evaluate(() => [...document.querySelectorAll('li.result')].map((li) => ({
        outcome: li.querySelector('.outcome')?.textContent, lines: [...li.querySelectorAll('.line')].map((l) => l.textContent) })));
      assert.deepEqual(shown[1], { outcome: 'Skipped', lines: ['Twice (World).md is chosen twice: its DOL is made once, from ROM 1.'] });
      assert.equal(shown[0].outcome, 'Created');
      assert.equal(await text(page, '#progress-text'), '1 of 2 made, 1 skipped');
      assert.equal(await text(page, '#summary'), '1 DOL made: download it from its row. 1 skipped.');
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('one way of saving is no choice: a lone radio button is not shown', async () => {
    const page = await openPage();
    try {
      const shown = await page.evaluate(() => ({
        choices: document.querySelectorAll('input[name=delivery]').length,
        fieldset: !document.querySelector('#deliveries').hidden,
        alone: !document.querySelector('#one-delivery').hidden,
      }));
      assert.equal(shown.fieldset, shown.choices > 1);
      assert.equal(shown.alone, shown.choices === 1);
    } finally {
      await page.close();
    }
  });

  englishTest('after a reload the page shows what the inputs hold, or they hold nothing', async () => {
    const [data, one] = filesOf('reload-', { 'brevanta.bin': dataFile, 'one.md': rom });
    const page = await openPage();
    try {
      await page.choose('#data-file', [data]);
      await page.choose('#roms', [one]);
      await page.waitFor(() => document.querySelector('.output-name')?.value !== '');
      await page.reload();
      // Firefox keeps the chosen files across a reload; Chromium and WebKit let them go.
      const kept = await page.evaluate(() => document.querySelector('#roms').files.length);
      if (kept > 0) {
        await page.waitFor(() => document.querySelector('.output-name')?.value === 'one.dol');
        await page.click('#create');
        await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
        const file = await page.download('li.result a.download');
        assert.equal(file.name, 'one.dol');
        sameBytes(file.bytes, nativeRun(dataFile, rom).dol, file.name);
      } else {
        assert.equal(await page.evaluate(() => document.querySelectorAll('li.result').length), 0);
        assert.equal(await page.evaluate(() => document.querySelector('#data-file').files.length), 0);
      }
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('files set on the inputs while a batch runs change nothing of it', async () => {
    const names = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`Game ${i + 1}.md`, pattern(300_000, 20 + i)]));
    const [data, other, ...roms] = filesOf('during-', { 'brevanta.bin': dataFile, 'Other.md': rom, ...names });
    const page = await openPage();
    try {
      // The last ROM is read slowly, so that the batch still runs when the file is set.
      await page.evaluate(slow, 'Game 30.md');
      await chooseAndPress(page, data, roms);
      // Once the first is shown made (rows drawn after it come at most four
      // times a second), a script sets another ROM on the input and says so,
      // as a person no longer can (Firefox's driver waits for the input to be
      // enabled again, so it cannot do this).
      await page.waitFor(() => document.querySelectorAll('li.result.made').length >= 1);
      const setDuringBatch = await page.evaluate((name) => {
        const running = document.querySelector('#roms').disabled;
        const transfer = new DataTransfer();
        transfer.items.add(new File(['another ROM'], name));
        const input = document.querySelector('#roms');
        input.files = transfer.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
        // Would the browser ask before leaving? (Now, and once the batch is over.)
        const leaving = () => {
          const event = new Event('beforeunload', { cancelable: true });
          window.dispatchEvent(event);
          return event.defaultPrevented;
        };
        window.leavingAsked = [leaving()];
        const done = new MutationObserver(() => {
          if (document.querySelector('#results').dataset.runs !== '1') return;
          window.leavingAsked.push(leaving());
          done.disconnect();
        });
        done.observe(document.querySelector('#results'), { attributes: true, attributeFilter: ['data-runs'] });
        return running;
      }, path.basename(other));
      assert.ok(setDuringBatch, 'the batch had ended before the file was set');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const after = await page.evaluate(() => ({
        rows: document.querySelectorAll('li.result').length,
        made: document.querySelectorAll('li.result.made').length,
        inputs: [...document.querySelector('#roms').files].map((file) => file.name),
        progress: document.querySelector('#progress-text').textContent,
        message: document.querySelector('#message').textContent,
      }));
      assert.equal(after.rows, 30);
      assert.equal(after.made, 30);
      assert.equal(after.progress, '30 of 30 made');
      assert.ok(!after.inputs.includes('Other.md'), `the input holds ${after.inputs.join(', ')}`);
      // What was said of the batch under way goes with it.
      assert.equal(after.message, '');
      // Leaving asked first while the batch ran, and no longer does.
      assert.deepEqual(await page.evaluate(() => window.leavingAsked), [true, false]);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  // The zip worker holds the zip being made: a maker held back longer than an
  // idle worker is kept (cut here from 20 s to a tenth of a second) must not end it.
  test('a maker held back past the idle time: the zip worker keeps its open zip, and the zip is whole', async () => {
    const roms = { 'First.md': pattern(200_000, 40), 'Held.md': pattern(200_000, 41), 'Third.md': pattern(200_000, 42) };
    const [data, ...paths] = filesOf('held-', { 'brevanta.bin': dataFile, ...roms });
    const page = await openPage();
    try {
      await page.evaluate(() => {
        const later = window.setTimeout;
        window.setTimeout = (step, wait, ...rest) => later(step, wait === 20_000 ? 100 : wait, ...rest);
      });
      await page.evaluate(slow, 'Held.md');
      await makeAll(page, data, paths);
      assert.deepEqual(await page.evaluate(() => document.querySelectorAll('li.result.made').length), 3);
      const entries = unzipSync((await page.download('a#download-all')).bytes);
      for (const [name, bytes] of Object.entries(roms)) {
        const dol = name.replace(/\.md$/, '.dol');
        sameBytes(entries[dol], nativeRun(dataFile, bytes).dol, `${dol} in the zip`);
      }
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  // A maker that breaks on its second DOL (an error thrown in it, outside
  // any call): the batch stops saying so, the maker is ended, and its answer
  // that would have come later is no error on the page.
  englishTest('a maker that breaks stops the batch, and nothing it would still have said reaches the page', async () => {
    const names = Object.fromEntries(Array.from({ length: 6 }, (_, i) => [`Break ${i + 1}.md`, pattern(200_000, 60 + i)]));
    const [data, ...roms] = filesOf('broken-', { 'brevanta.bin': dataFile, ...names });
    const page = await openPage();
    try {
      await page.evaluate(prependToWorkers, 'make', `(() => {
        let makes = 0;
        self.addEventListener('message', ({ data }) => {
          if (data?.type === 'make' && ++makes === 2) setTimeout(() => { throw new Error('broken on purpose'); });
        });
      })();\n`);
      await makeAll(page, data, roms);
      assert.match(await page.evaluate(() => document.querySelector('#message').textContent), /^Stopped after \d of 6 DOLs: one of the page's workers stopped/);
      // Any answer still on its way has had time to come.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  // Run in the page: the data file of that name is read slowly; `slowlyRead` once it is.
  function slowDataFile(name) {
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      const bytes = read.call(this);
      if (this.name !== name) return bytes;
      return new Promise((resolve) => setTimeout(resolve, 1500)).then(() => {
        window.slowlyRead = true;
        return bytes;
      });
    };
  }

  test('a second data file chosen while the first is still read: the DOL is made with the second', async () => {
    const [first, second, one] = filesOf('second-data-', { 'brevanta (1).bin': dataFile, 'brevanta.bin': sample.dataFile,
      'one.md': rom });
    const page = await openPage();
    try {
      await page.evaluate(slowDataFile, 'brevanta (1).bin');
      await page.choose('#data-file', [first]);
      await page.choose('#data-file', [second]);
      await page.choose('#roms', [one]);
      await namesGiven(page, 1);
      // The first one's bytes come last.
      await page.waitFor(() => window.slowlyRead === true);
      await page.click('#create');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const file = await page.download('li.result a.download');
      sameBytes(file.bytes, nativeRun(sample.dataFile, rom).dol, file.name);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  test('ROMs set on the input between the click and the batch\'s start are not taken', async () => {
    const [data, other, ...roms] = filesOf('before-start-', { 'brevanta (1).bin': dataFile, 'Other.md': rom,
      'Game 1.md': pattern(1000, 50), 'Game 2.md': pattern(1000, 51) });
    const page = await openPage();
    try {
      await page.evaluate(slowDataFile, 'brevanta (1).bin');
      await page.choose('#roms', roms);
      await namesGiven(page, roms.length);
      // The data file is still being read when the button is pressed: the batch waits for it.
      await page.choose('#data-file', [data]);
      await page.click('#create');
      const said = await page.evaluate((name) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File(['another ROM'], name));
        const input = document.querySelector('#roms');
        input.files = transfer.files;
        input.dispatchEvent(new Event('change', { bubbles: true }));
        return document.querySelector('#message').textContent;
      }, path.basename(other));
      assert.equal(said, own('The DOLs are being made: wait for them, or cancel, before choosing other files.', 'batch.underWay'));
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      const after = await page.evaluate(() => ({
        rows: [...document.querySelectorAll('li.result .rom')].map((row) => row.textContent.replace(/^ROM[:：] ?/, '')),
        made: document.querySelectorAll('li.result.made').length,
        inputs: [...document.querySelector('#roms').files].map((file) => file.name),
      }));
      assert.deepEqual(after.rows, ['Game 1.md', 'Game 2.md']);
      assert.equal(after.made, 2);
      assert.deepEqual(after.inputs, ['Game 1.md', 'Game 2.md']);
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  // axe-core's rules, run in the page (the driver's own evaluation, which the
  // page's Content-Security-Policy does not govern); gives the violations.
  const axeSource = fs.readFileSync(new URL('../node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');
  async function violations(page) {
    await page.evaluate(axeSource);
    return page.evaluate(async () => (await window.axe.run(document)).violations
      .map((found) => `${found.id}: ${found.nodes.map((node) => node.target.join(' ')).join(', ')}`));
  }

  englishTest('axe-core finds no violation: empty, one ROM, a batch running, a batch done with failures; light and dark', async (t) => {
    if (engine !== 'chromium') {
      t.skip('axe-core is run in Chromium');
      return;
    }
    const names = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`Game ${i + 1}.md`, pattern(300_000, 40 + i)]));
    const [data, one, notes, empty, ...roms] = filesOf('axe-', { 'brevanta.bin': dataFile, 'One.md': rom, 'notes.txt': rom,
      'Empty.md': new Uint8Array(0), ...names });
    for (const scheme of ['light', 'dark']) {
      const page = await openPage();
      try {
        await page.colorScheme(scheme);
        const found = {};
        found.empty = await violations(page);
        await page.choose('#data-file', [data]);
        await page.choose('#roms', [one]);
        await page.waitFor(() => document.querySelector('.output-name')?.value !== '');
        found['one ROM'] = await violations(page);
        // A file that is no ROM is told in the line above the rows; an empty ROM is refused on its row.
        await page.choose('#roms', [...roms, empty, notes]);
        await namesGiven(page, 42);
        await page.click('#create');
        await page.waitFor(() => document.querySelectorAll('li.result.made').length >= 2);
        found['batch running'] = await violations(page);
        await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
        found['batch done with failures'] = await violations(page);
        assert.deepEqual(found, { empty: [], 'one ROM': [], 'batch running': [], 'batch done with failures': [] }, scheme);
      } finally {
        await page.close();
      }
    }
  });

  // What is cut or overflows: each element that shows text and is wider in
  // its text than in its box, and the page when it is wider than the window.
  const overflowing = (page) => page.evaluate(() => {
    const found = [];
    for (const element of document.querySelectorAll('main *')) {
      const style = getComputedStyle(element);
      const showsText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
      if (!showsText || style.display === 'inline' || element.closest('[hidden], .visually-hidden, details:not([open]) > :not(summary)')) continue;
      if (element.scrollWidth > element.clientWidth + 1) {
        found.push(`${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}.${element.className}: ${element.textContent.slice(0, 40)}`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth) found.push(`the page: ${document.documentElement.scrollWidth} px`);
    return found;
  });

  englishTest('in every language, chosen from the menu: nothing cut or overflowing at 360 and 1280 pixels, and axe-core finds no violation', async (t) => {
    if (engine !== 'chromium') {
      t.skip('the widths and axe-core are checked in Chromium');
      return;
    }
    // A copier's dump and a patch, for their rows' words and controls; a patch for no ROM and a file that is no ROM, for their lines.
    const [data, ...roms] = filesOf('languages-', { 'brevanta.bin': dataFile, 'Streets of Rage 2 (USA).md': sonic,
      'notes.txt': rom, 'Empty.md': new Uint8Array(0), 'Big One (World).md': pattern(areaSize + 100, 5), 'Two (Europe).gen': pattern(1000, 8),
      'Dump (Japan).smd': interleaved(cartridge({ overseas: 'DUMP', serial: 'GM 1', regions: 'J', body: pattern(32 * 1024 - 0x200, 12) })),
      'Streets of Rage 2 (USA).ips': ipsPatch(sonic, join(sonic, pattern(100, 13))), 'Nothing at all.bps': bpsPatch(rom, rom) });
    const rowCount = roms.length - 3;
    for (const chosen of languages) {
      const page = await openPage();
      try {
        await page.setViewport(1280, 900);
        await page.evaluate((value) => {
          const menu = document.querySelector('#language');
          menu.value = value;
          menu.dispatchEvent(new Event('change'));
        }, chosen);
        await page.choose('#data-file', [data]);
        await page.choose('#roms', roms);
        await namesGiven(page, rowCount);
        await page.click('#create');
        await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
        // Each row's facts, and its details unfolded, the layout picture among them.
        await page.waitFor((count) => document.querySelectorAll('li.result .facts:not([hidden])').length === count, rowCount - 1);
        await page.evaluate(() => document.querySelectorAll('details').forEach((details) => { details.open = true; }));
        const shown = await page.evaluate(() => ({ lang: document.documentElement.lang, dir: document.documentElement.dir,
          create: document.querySelector('#create').textContent }));
        assert.deepEqual(shown, { lang: chosen, dir: 'ltr', create: say(chosen, 'create') });
        const found = {};
        for (const width of [1280, 360]) {
          assert.equal(await page.setViewport(width, 900), width);
          found[`${width} px`] = await overflowing(page);
        }
        for (const scheme of ['light', 'dark']) {
          await page.colorScheme(scheme);
          found[scheme] = await violations(page);
        }
        assert.deepEqual(found, { '1280 px': [], '360 px': [], light: [], dark: [] }, chosen);
        await assertQuiet(page);
      } finally {
        await page.close();
      }
    }
  });

  englishTest('another language from the menu draws the rows already made in it, and is kept for the next visit', async (t) => {
    const [data, one, empty] = filesOf('menu-', { 'brevanta.bin': dataFile, 'One.md': rom, 'Empty.md': new Uint8Array(0) });
    const page = await openPage();
    try {
      await makeAll(page, data, [one, empty]);
      const stored = await page.evaluate(() => {
        try {
          return window.localStorage !== null && window.localStorage !== undefined;
        } catch {
          return false;
        }
      });
      await page.evaluate(() => {
        const menu = document.querySelector('#language');
        menu.value = 'de';
        menu.dispatchEvent(new Event('change'));
      });
      assert.deepEqual(await page.evaluate(() => ({
        create: document.querySelector('#create').textContent,
        outcomes: [...document.querySelectorAll('.outcome')].map((outcome) => outcome.textContent),
        refused: document.querySelector('li.result.refused .note').textContent,
        summary: document.querySelector('#summary').textContent,
      })), {
        create: 'DOLs erstellen',
        outcomes: ['Erstellt', 'Nicht verwendet'],
        refused: say('de', 'problem.rom-empty', { file: 'Empty.md' }),
        summary: '1 DOL erstellt: Laden Sie es in seiner Zeile herunter. 1 Datei nicht verwendet.',
      });
      await page.reload();
      const lang = await page.evaluate(() => document.documentElement.lang);
      // A page opened from disk may have no storage (then the browser's languages choose again).
      if (!stored) {
        t.diagnostic('this browser keeps no storage for a page opened from disk');
        assert.equal(lang, 'en');
        return;
      }
      assert.equal(lang, 'de');
      assert.equal(await page.evaluate(() => document.querySelector('#language').value), 'de');
      await page.evaluate(() => localStorage.clear());
      await assertQuiet(page);
    } finally {
      await page.close();
    }
  });

  englishTest('the page\'s files come to at most 500 KB', () => {
    const folder = path.dirname(pageFile);
    const total = fs.readdirSync(folder).reduce((sum, name) => sum + fs.statSync(path.join(folder, name)).size, 0);
    assert.ok(total <= 500_000, `${total} bytes`);
  });

  englishTest('reads on a phone-width screen, every control labelled; Cancel stays in view and leaves the focus on the summary', async (t) => {
    const phoneWidth = 360;
    const page = await openPage();
    try {
      const width = await page.setViewport(phoneWidth, 740);
      if (width > phoneWidth) {
        t.skip(`the browser's window can not be made narrower than ${width} pixels`);
        return;
      }
      await page.choose('#roms', [fileURLToPath(new URL('sample-rom.bin', sampleFolder))]);
      await page.waitFor(() => document.querySelector('.output-name') !== null);
      const layout = await page.evaluate(() => ({
        width: document.documentElement.scrollWidth,
        unlabelled: [...document.querySelectorAll('input, textarea')].filter((input) => input.labels.length === 0).length,
      }));
      assert.ok(layout.width <= phoneWidth, `the page is ${layout.width} pixels wide`);
      assert.equal(layout.unlabelled, 0);
      await page.click('#clear');
      await page.waitFor(() => document.querySelectorAll('#results li').length === 0);

      // Once the batch runs, Cancel is in view, however far down the page was.
      const names = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`Game ${i + 1}.md`, pattern(300_000, 60 + i)]));
      const [data, ...roms] = filesOf('phone-', { 'brevanta.bin': dataFile, ...names });
      await page.evaluate(slow, 'Game 30.md');
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      await chooseAndPress(page, data, roms);
      await page.waitFor(() => document.querySelectorAll('li.result.made').length >= 1);
      const inView = (selector) => page.evaluate((chosen) => {
        const box = document.querySelector(chosen).getBoundingClientRect();
        return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
      }, selector);
      assert.ok(await inView('#cancel'), 'Cancel is in view');
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
      assert.ok(await inView('#cancel'), 'Cancel is in view, the page scrolled down');
      await page.click('#cancel');
      await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'summary');
      assert.match(await page.evaluate(() => document.querySelector('#summary').textContent), /^Cancelled: \d+ of 30 DOLs/);
      assert.ok(await inView('#summary'), 'the summary is in view');
    } finally {
      await page.close();
    }
  });

});
