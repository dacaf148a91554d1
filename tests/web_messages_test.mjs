// The page's catalogues, under Node: every language has every message of
// the English one (the source) and no other, with the same values and
// counts; every message is used by the page, and every one it uses is
// there; and the language, the plural forms and the sizes come out as
// each language has them.
//   node --test tests/web_messages_test.mjs
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fail } from '../web/shared/problems.js';
import {
  catalogues, chooseLanguage, languages, parse, say, sizeText, sourceLanguage, storable, textOf,
} from '../web/page/wording.js';

const webFolder = fileURLToPath(new URL('../web/', import.meta.url));
const english = catalogues[sourceLanguage];

// The values a message takes: { name: 'plain' | 'count' }. A language may
// count where English does not ("criados") and not where it does (Japanese).
function valuesOf(parts, found = {}) {
  for (const part of parts) {
    if (typeof part === 'string' || part.count) continue;
    if (part.forms) {
      found[part.arg] = 'count';
      Object.values(part.forms).forEach((form) => valuesOf(form, found));
    } else found[part.arg] ??= 'plain';
  }
  return found;
}
// The plural forms that each message's counts use.
function formsOf(parts, found = []) {
  for (const part of parts) {
    if (part.forms) {
      found.push(Object.keys(part.forms));
      Object.values(part.forms).forEach((form) => formsOf(form, found));
    }
  }
  return found;
}

// Every source of the page (`kinds` its files' extensions), and what it says in its text.
function sources(kinds, folder = webFolder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const at = path.join(folder, entry.name);
    if (entry.isDirectory()) return sources(kinds, at);
    return kinds.test(entry.name) ? [fs.readFileSync(at, 'utf8')] : [];
  });
}
const pageText = sources(/\.(m?js|html)$/).join('\n');
// The tool's C++ for the page (web/wasm/): its problem codes are the names it gives its faults and endings.
const toolText = sources(/\.(cpp|hpp)$/, path.join(webFolder, 'wasm')).join('\n');
const toolCodes = new Set([...toolText.matchAll(/"((?:patch|archive|data-file|rom|dol)-[a-z-]+)"/g)].map((match) => match[1]));
// The problems given by code: the page's and its workers' own, and the tool's.
const givenCodes = new Set([
  ...[...pageText.matchAll(/\b(?:problem|fail)\(\s*'([\w-]+)'/g), ...pageText.matchAll(/\bcode: '([a-z]+(?:-[a-z]+)+)'/g)].map((match) => match[1]),
  ...toolCodes,
]);

// Each call in the page's and its workers' code that names a message or a
// problem, with the names of the values it passes: { key, names } (names
// null where the values are not written out at the call, or spread in).
function callsOf(text) {
  const calls = [];
  const call = /\b(m|message|problem|fail)\(\s*'([\w.-]+)'\s*(\)|,)/g;
  for (const match of text.matchAll(call)) {
    const key = match[1] === 'problem' || match[1] === 'fail' ? `problem.${match[2]}` : match[2];
    if (match[3] === ')') {
      calls.push({ key, names: [] });
      continue;
    }
    let at = match.index + match[0].length;
    while (/\s/.test(text[at])) at += 1;
    if (text[at] !== '{') {
      calls.push({ key, names: null });
      continue;
    }
    // The object's own names, at its first depth: `name:` or a shorthand `name`.
    const names = [];
    let depth = 0;
    let part = '';
    let quote = null;
    for (; at < text.length; at += 1) {
      const c = text[at];
      if (quote) {
        if (c === '\\') at += 1;
        else if (c === quote) quote = null;
        if (depth === 1) part += ' ';
        continue;
      }
      if (c === "'" || c === '"' || c === '`') quote = c;
      else if ('{[('.includes(c)) depth += 1;
      else if ('}])'.includes(c)) depth -= 1;
      if (depth === 0 || (depth === 1 && c === ',')) {
        names.push(part.trim());
        part = '';
        if (depth === 0) break;
      } else if (depth === 1 && c !== '{') part += c;
      else if (depth > 1) part += ' ';
    }
    const own = names.filter(Boolean).map((each) => each.match(/^(\.\.\.)?\s*([\w$]+)/) ?? [null, '...']);
    calls.push({ key, names: own.some(([, spread]) => spread) ? null : own.map(([, , name]) => name) });
  }
  return calls;
}
const codeText = sources(/\.m?js$/).join('\n');
// The keys that the page's code asks for by name.
const asked = new Set([
  /\b(?:m|message)\(\s*'([^']+)'/g, /\bkey:\s*'([^']+)'/g, /\bjoin:\s*'([^']+)'/g, /\bsay\([^,()]+,\s*'([^']+)'/g,
  /data-text(?:-[a-z-]+)?="([^"{]+)"/g, /words\['([^']+)'\]/g,
].flatMap((pattern) => [...pageText.matchAll(pattern)].map((match) => match[1])));

describe('the page\'s catalogues', () => {
  test('every message of the English catalogue is used by the page, and every one used is there', () => {
    const quoted = new Set([...pageText.matchAll(/['"`]([\w.-]+)['"`]/g)].map((match) => match[1]));
    const unused = Object.keys(english).filter((key) => (key.startsWith('problem.')
      ? !quoted.has(key.slice('problem.'.length)) && !toolCodes.has(key.slice('problem.'.length)) : !quoted.has(key)));
    assert.deepEqual(unused, []);
    assert.deepEqual([...asked].filter((key) => !(key in english)), []);
  });

  test('every problem that the page, its workers and the tool give by code has its words in the catalogues', () => {
    const codes = [...givenCodes];
    assert.ok(codes.includes('patch-wrong-rom') && codes.includes('data-file-ended-in-head') && codes.includes('name-taken'));
    assert.deepEqual(codes.filter((code) => !(`problem.${code}` in english)), []);
  });


  test('every value that a message of any language shows is passed at each call of it', () => {
    const calls = callsOf(codeText).filter((each) => each.key in english);
    const checked = calls.filter((each) => each.names !== null);
    // Most calls write their values out, so that this reads them.
    assert.ok(checked.length > 100 && checked.length > calls.length * 0.9, `${checked.length} of ${calls.length}`);
    const missing = [];
    for (const { key, names } of checked) {
      for (const language of languages) {
        const shown = Object.keys(valuesOf(parse(catalogues[language][key])));
        for (const name of shown.filter((each) => !names.includes(each))) missing.push(`${language} ${key}: {${name}}`);
      }
    }
    assert.deepEqual(missing, []);
  });

  test('the values read at a call are its own', () => {
    const calls = callsOf("m('a.b', { count: rows.length, files: { list: f(x, y), join: 'list.and' }, name })" +
      " problem('c-d') m('e', facts.versions) fail('f', { ...params, reason })");
    assert.deepEqual(calls, [{ key: 'a.b', names: ['count', 'files', 'name'] }, { key: 'problem.c-d', names: [] },
      { key: 'e', names: null }, { key: 'problem.f', names: null }]);
  });

  for (const language of languages.filter((each) => each !== sourceLanguage)) {
    test(`${language}: the same messages as the English one, with the same values and counts`, () => {
      const words = catalogues[language];
      assert.deepEqual(Object.keys(english).filter((key) => !(key in words)), [], 'missing');
      assert.deepEqual(Object.keys(words).filter((key) => !(key in english)), [], 'not in the English one');
      const categories = new Intl.PluralRules(language).resolvedOptions().pluralCategories;
      for (const [key, text] of Object.entries(words)) {
        const parts = parse(text);
        const values = valuesOf(parts);
        const source = valuesOf(parse(english[key]));
        assert.deepEqual(Object.keys(values).sort(), Object.keys(source).sort(), `${key}: its values`);
        for (const forms of formsOf(parts)) {
          const unknown = forms.filter((form) => !/^=\d+$/.test(form) && !categories.includes(form));
          assert.deepEqual(unknown, [], `${key}: forms that ${language} does not have`);
          assert.ok(forms.includes('other'), `${key}: a count with no "other"`);
        }
      }
    });
  }

  test('each language\'s typography: French keeps "Mio" and a narrow no-break space before : ; ? !, Japanese no half-width space after 。', () => {
    const french = Object.entries(catalogues.fr).filter(([, text]) => /[ \u00a0][:;?!]|[KMG]iB/.test(text)).map(([key]) => key);
    assert.deepEqual(french, []);
    const japanese = Object.entries(catalogues.ja).filter(([, text]) => /。 /.test(text)).map(([key]) => key);
    assert.deepEqual(japanese, []);
    // A sentence joined of two keeps no blank between them.
    const joined = say('ja', 'summary.more', { where: say('ja', 'summary.fromRow', { count: 1 }), more: say('ja', 'summary.failed', { count: 2 }) });
    assert.equal(joined, '1 個の DOL を作成しました。その行からダウンロードしてください。2 個失敗。');
  });

  test('the language is the best match of the browser\'s, else English', () => {
    for (const [preferred, chosen] of [
      [['pt-BR'], 'pt-BR'], [['pt-PT', 'en'], 'pt-BR'], [['en-GB', 'de'], 'en'], [['de-AT', 'fr'], 'de'],
      [['zh-CN', 'ja-JP'], 'ja'], [['FR-ca'], 'fr'], [['zh-TW', 'ko'], 'en'], [[], 'en'],
    ]) assert.equal(chooseLanguage(preferred), chosen, preferred.join(', '));
  });

  test('counts take each language\'s own plural forms, sizes its own digits', () => {
    const cases = [
      ['en', 'summary.fromRow', { count: 1 }, '1 DOL made: download it from its row.'],
      ['en', 'summary.folder', { count: 2, folder: 'SD' }, '2 DOLs saved into the folder SD.'],
      // French counts 0 and 1 alike; Japanese has one form for every count.
      ['fr', 'summary.skipped', { count: 0 }, '0 ignoré'],
      ['fr', 'summary.skipped', { count: 2 }, '2 ignorés'],
      ['pt-BR', 'progress.failed', { count: 1 }, '1 falhou'],
      ['pt-BR', 'progress.failed', { count: 1000 }, '1.000 falharam'],
      ['de', 'progress.made', { made: 1234, total: 5000 }, '1.234 von 5.000 erstellt'],
      ['ja', 'summary.showFailed', { count: 1 }, '失敗した 1 個だけを表示'],
      ['en', 'links.parts', { count: 0 }, 'Your browser has the zip parts: download one again'],
    ];
    for (const [language, key, args, expected] of cases) assert.equal(say(language, key, args), expected, `${language} ${key}`);
    const mib = 1.5 * 1024 * 1024;
    assert.deepEqual(['en', 'pt-BR', 'de', 'fr', 'ja'].map((language) => sizeText(language, mib)),
      ['1.5 MiB', '1,5 MiB', '1,5 MiB', '1,5\u00a0Mio', '1.5 MiB']);
    assert.equal(sizeText('en', 1023.5 * 1024), '1023.5 KiB');
    assert.equal(sizeText('fr', 1), '1 octet');
  });

  test('a problem kept as JSON is said again in another language, its reasons with it', () => {
    const stopped = fail('zip-part-unmade', { part: 2, count: 3, reason: new Error('the writer failed.') });
    assert.equal(textOf('en', { problem: stopped, clause: true }), 'zip part 2 of 3 could not be made: the writer failed');
    const kept = JSON.parse(JSON.stringify(storable({ key: 'batch.stopped', args: { made: 1, total: 5, reason: { problem: stopped, clause: true } } })));
    assert.equal(textOf('en', kept), 'Stopped after 1 of 5 DOLs: zip part 2 of 3 could not be made: the writer failed. ' +
      'Each DOL shown as created can still be downloaded on its own.');
    assert.match(textOf('de', kept), /^Nach 1 von 5 DOLs angehalten: Zip-Teil 2 von 3 ließ sich nicht erstellen: the writer failed\. /);
    // A browser's own error, with no code, is told in its own message.
    assert.equal(textOf('ja', { problem: new Error('it is gone') }), 'it is gone');
  });

  test('a message that its form can not hold is told', () => {
    for (const broken of ['{count, plural, one {#}}', '{count, select, a {b} other {c}}', 'a } b', '{ }']) {
      assert.throws(() => parse(broken), undefined, broken);
    }
  });
});
