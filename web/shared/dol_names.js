// A DOL's name: one that Windows, FAT32 and exFAT (the SD cards), and the
// browsers' downloads all take as it is, so that the name shown is the name
// saved; and the name made from a ROM's.

import { problem } from './problems.js';

const dolExtension = '.dol';
// Chromium cancels a download whose name nears 255 bytes; FAT32 and exFAT take 255 UTF-16 units.
export const maxNameBytes = 240;

export const utf8Size = (text) => new TextEncoder().encode(text).length;
const stemOf = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

// Windows refuses the first nine; the browsers change the other two in a
// download's name (Firefox "%", WebKit every "~" and Chromium a first one).
const forbidden = /[\\/:*?"<>|%~]/gu;
// Control and format characters (bidirectional marks among them), line and
// paragraph separators, and halves of characters.
const invisible = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}]/gu;
// Windows keeps these for devices, whatever follows the first dot.
const deviceName = /^(?:CON|PRN|AUX|NUL|COM[0-9¹²³]|LPT[0-9¹²³]|CONIN\$|CONOUT\$)$/i;
const deviceOf = (name) => {
  const first = name.split('.')[0].replace(/[ .]+$/u, '');
  return deviceName.test(first) ? first : null;
};
const codePoint = (character) => `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;

// What to change in a typed name, as a problem (problems.js) that the page
// puts in words; null for a name that is taken as it is.
export function nameProblem(name) {
  if (name === '') return problem('name-empty', { extension: dolExtension });
  const badCharacters = [...new Set(name.match(forbidden))].map((character) => `"${character}"`);
  if (badCharacters.length === 1) return problem('name-character', { character: badCharacters[0] });
  if (badCharacters.length > 1) return problem('name-characters', { characters: badCharacters.join(' ') });
  const hidden = [...new Set(name.match(invisible))];
  if (hidden.length > 0) return problem('name-hidden', { characters: hidden.map(codePoint) });
  // Firefox saves two blanks in a row as one.
  if (/\s\s/u.test(name)) return problem('name-two-blanks');
  if (/^[ .]/u.test(name)) return problem('name-begins');
  if (/[ .]$/u.test(name)) return problem('name-ends', { extension: dolExtension });
  if (!name.toLowerCase().endsWith(dolExtension) || name.length === dolExtension.length) {
    return problem('name-no-extension', { extension: dolExtension });
  }
  const device = deviceOf(name);
  // Each language gives its own example of a name with a word added.
  if (device) return problem('name-device', { device });
  const size = utf8Size(name);
  if (size > maxNameBytes) return problem('name-too-long', { size, most: maxNameBytes });
  return null;
}

// The longest start of `text` within `bytes` bytes of UTF-8, whole characters only.
function cut(text, bytes) {
  let kept = '';
  for (const character of text) {
    if (utf8Size(kept + character) > bytes) break;
    kept += character;
  }
  return kept;
}

// A ROM's name turned into a DOL's that the rule above takes, `suffix`
// (" (2)") making it unique: what Windows refuses becomes its nearest
// allowed look-alike, and what is left over is cut.
export function dolNameFor(romName, suffix = '') {
  let stem = stemOf(romName)
    .replace(invisible, '')
    .replace(/\s*:\s*/gu, ' - ')
    .replace(/[\\/|~]/gu, '-')
    .replace(/%/gu, ' percent ')
    .replace(/[*?]/gu, '')
    .replace(/"/gu, "'")
    .replace(/</gu, '(')
    .replace(/>/gu, ')')
    .replace(/\s+/gu, ' ')
    .replace(/^[ .]+/u, '');
  if (deviceOf(`${stem}.dol`)) stem = stem.replace(/^[^.]*?(?=[ .]*(?:\.|$))/u, (device) => `${device} game`);
  stem = cut(stem, maxNameBytes - utf8Size(suffix + dolExtension)).replace(/[ .]+$/u, '');
  return `${stem || 'ROM'}${suffix}${dolExtension}`;
}

// Names are equal where the file systems of the SD card and of Windows take them for one.
export const sameNameKey = (name) => name.normalize('NFC').toLowerCase();

// The DOL's name for a ROM's, made unique among `taken` (the names given so
// far, as sameNameKey gives them) with " (2)", " (3)"…, and taken in turn.
export function uniqueDolName(romName, taken) {
  let name = dolNameFor(romName);
  for (let n = 2; taken.has(sameNameKey(name)); n += 1) name = dolNameFor(romName, ` (${n})`);
  taken.add(sameNameKey(name));
  return name;
}
