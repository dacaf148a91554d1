// The page's words in each of its languages: one catalogue a language
// (messages/*.json, the English one the source), a language chosen from
// those the browser prefers, and a text made from a message and its values.
// No DOM here, so that Node can check the catalogues.
//
// A message holds `{name}` for a value and
// `{name, plural, =0 {…} one {…} other {…}}` for a count, `#` being the
// count in the language's own digits; braces are never literal.
//
// A value is a string (shown as it is: a file's name, a console line), a
// number (in the language's own form), or an object: { key, args } (a
// message), { size } (bytes), { list, join } (texts joined by the message
// `join`), { problem, clause } (a problem, see problemText; `clause` leaves
// its full stop out), { ref } (a ROM's region or another word the page
// translates from the English one it is given).

import de from './messages/de.json' with { type: 'json' };
import en from './messages/en.json' with { type: 'json' };
import es from './messages/es.json' with { type: 'json' };
import fr from './messages/fr.json' with { type: 'json' };
import it from './messages/it.json' with { type: 'json' };
import ja from './messages/ja.json' with { type: 'json' };
import ptBR from './messages/pt-BR.json' with { type: 'json' };

export const sourceLanguage = 'en';
export const catalogues = { en, 'pt-BR': ptBR, es, fr, de, it, ja };
export const languages = Object.keys(catalogues);
// Each language's name in itself, for the menu.
export const ownNames = { en: 'English', 'pt-BR': 'Português (Brasil)', es: 'Español', fr: 'Français',
  de: 'Deutsch', it: 'Italiano', ja: '日本語' };

// The best of `languages` for the browser's preferred tags, in their order:
// the same tag, else the same language ("pt-PT" takes "pt-BR"); English when none fits.
export function chooseLanguage(preferred = []) {
  const lower = languages.map((language) => language.toLowerCase());
  for (const tag of preferred) {
    const exact = lower.indexOf(String(tag).toLowerCase());
    if (exact >= 0) return languages[exact];
    const base = String(tag).toLowerCase().split('-')[0];
    const near = lower.findIndex((language) => language.split('-')[0] === base);
    if (near >= 0) return languages[near];
  }
  return sourceLanguage;
}

// The app's manifest in each language: the English one keeps its name of old.
export const manifestFile = (language) =>
  (language === sourceLanguage ? 'manifest.webmanifest' : `manifest.${language}.webmanifest`);

// Languages written right to left take `dir="rtl"`; none of the page's is one yet.
export function directionOf(language) {
  const locale = new Intl.Locale(language);
  const info = locale.getTextInfo?.() ?? locale.textInfo;
  return info?.direction === 'rtl' ? 'rtl' : 'ltr';
}

// ---- messages ----

// A message's parts: strings, { arg }, { arg, forms } and { count } for '#'.
export function parse(text) {
  let at = 0;
  const fail = (what) => {
    throw new Error(`${what} at ${at} in "${text}"`);
  };
  const nodes = (inForm) => {
    const found = [];
    let literal = '';
    const flush = () => {
      if (literal) found.push(literal);
      literal = '';
    };
    while (at < text.length && text[at] !== '}') {
      if (text[at] === '#' && inForm) {
        flush();
        found.push({ count: true });
        at += 1;
      } else if (text[at] === '{') {
        flush();
        at += 1;
        found.push(argument());
      } else {
        literal += text[at];
        at += 1;
      }
    }
    flush();
    return found;
  };
  const word = () => {
    const start = at;
    while (at < text.length && !/[\s,{}]/.test(text[at])) at += 1;
    return text.slice(start, at);
  };
  const blanks = () => {
    while (/\s/.test(text[at] ?? '')) at += 1;
  };
  function argument() {
    blanks();
    const arg = word();
    blanks();
    if (!arg) fail('a value without a name');
    if (text[at] === '}') {
      at += 1;
      return { arg };
    }
    if (text[at] !== ',') fail('"," or "}" expected');
    at += 1;
    blanks();
    if (word() !== 'plural') fail('only "plural" is known');
    blanks();
    if (text[at] !== ',') fail('"," expected');
    at += 1;
    const forms = {};
    for (blanks(); text[at] !== '}'; blanks()) {
      const selector = word();
      blanks();
      if (!selector || text[at] !== '{') fail('a form expected');
      at += 1;
      forms[selector] = nodes(true);
      if (text[at] !== '}') fail('"}" expected');
      at += 1;
    }
    at += 1;
    if (!forms.other) fail('a plural without "other"');
    return { arg, forms };
  }
  const parts = nodes(false);
  if (at < text.length) fail('a "}" too many');
  return parts;
}

const parsed = new Map(); // language\0key → parts

function partsOf(language, key) {
  const id = `${language}\0${key}`;
  if (!parsed.has(id)) {
    const text = catalogues[language]?.[key] ?? catalogues[sourceLanguage][key];
    if (text === undefined) throw new Error(`no message is called ${key}`);
    parsed.set(id, parse(text));
  }
  return parsed.get(id);
}

const numberFormats = new Map();
const numberFormat = (language, options = {}) => {
  const id = `${language}\0${JSON.stringify(options)}`;
  if (!numberFormats.has(id)) numberFormats.set(id, new Intl.NumberFormat(language, options));
  return numberFormats.get(id);
};
const pluralRules = new Map();
const pluralOf = (language, count) => {
  if (!pluralRules.has(language)) pluralRules.set(language, new Intl.PluralRules(language));
  return pluralRules.get(language).select(count);
};

function render(language, parts, args, count) {
  let text = '';
  for (const part of parts) {
    if (typeof part === 'string') text += part;
    else if (part.count) text += numberFormat(language).format(count);
    else if (!part.forms) text += textOf(language, args[part.arg]);
    else {
      const value = Number(args[part.arg]);
      const form = part.forms[`=${value}`] ?? part.forms[pluralOf(language, value)] ?? part.forms.other;
      text += render(language, form, args, value);
    }
  }
  return text;
}

// A message in `language`: the English one where the catalogue lacks it.
export const say = (language, key, args = {}) => render(language, partsOf(language, key), args, 0);

const MiB = 1024 * 1024;
// Each unit's own message: French writes "Mio".
const unitKeys = { KiB: 'size.KiB', MiB: 'size.MiB', GiB: 'size.GiB' };
// A size in bytes as people read it: "1.78 MiB", "1,5 Mio".
export function sizeText(language, bytes) {
  if (bytes < 1024) return say(language, 'size.bytes', { count: bytes });
  const [value, unit] = [[bytes / 1024, 'KiB'], [bytes / MiB, 'MiB'], [bytes / (1024 * MiB), 'GiB']]
    .find(([amount], index) => amount < 1024 || index === 2);
  const digits = value < 10 ? 2 : 1;
  const number = numberFormat(language, { maximumFractionDigits: digits, useGrouping: false }).format(value);
  return say(language, 'size.unit', { number, unit: say(language, unitKeys[unit]) });
}

// Words the tool gives by name (a ROM's regions), by the key of each.
const translatedWords = { japan: 'region.japan', americas: 'region.americas', europe: 'region.europe', asia: 'region.asia' };

// Any value (see the top of this file) as text in `language`.
export function textOf(language, value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return numberFormat(language).format(value);
  if (typeof value !== 'object') return String(value);
  if (value.key) return say(language, value.key, value.args);
  if (value.size !== undefined) return sizeText(language, value.size);
  if (value.list) return value.list.map((item) => textOf(language, item)).join(say(language, value.join));
  if (value.ref !== undefined) return translatedWords[value.ref] ? say(language, translatedWords[value.ref]) : value.ref;
  if (value.problem !== undefined) {
    const text = problemText(language, value.problem);
    return value.clause ? text.replace(/[.。]$/u, '') : text;
  }
  throw new Error(`no text for ${JSON.stringify(value)}`);
}

// ---- problems ----

const problemKey = (code) => `problem.${code}`;
// A problem among a problem's values is its reason, said as a clause: a
// problem, an Error, or an Error as storable() keeps it.
const isProblem = (value) => value !== null && typeof value === 'object'
  && (value.code !== undefined || value instanceof Error || typeof value.message === 'string');

// A problem's words, by its code (shared/problems.js): a problem, or an
// Error that carries one as `problem`. An Error without one (the browser's
// own) is told in its own message, which is all there is of it.
export function problemText(language, told) {
  const problem = told?.problem ?? told;
  if (problem?.code !== undefined) {
    const args = Object.fromEntries(Object.entries(problem.params ?? {}).map(([name, value]) => {
      if (Array.isArray(value)) return [name, { list: value, join: 'list.files' }];
      return [name, isProblem(value) ? { problem: value, clause: true } : value];
    }));
    return say(language, problemKey(problem.code), args);
  }
  return told?.message ?? String(told);
}

// `value` as JSON keeps it, to be drawn again in another language: an Error
// becomes its problem, or its message.
export function storable(value) {
  if (value instanceof Error) return value.problem ? storable(value.problem) : { message: value.message };
  if (Array.isArray(value)) return value.map(storable);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([name, held]) => [name, storable(held)]));
  }
  return value;
}
