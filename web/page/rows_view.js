// The rows: one for each ROM chosen, with the DOL's name, what the ROM is
// (its facts), its patch and plainness, and once a batch has made it, its
// outcome, its download and its details (what the tool said, and a picture
// of the DOL's pieces). Only drawing: what to show comes from the page's
// other modules. Every text is a message of the catalogues (language.js),
// drawn anew in another language.
import { drawSoon, element } from './draw.js';
import { message as m, show, shown as showing } from './language.js';
import { dom } from './page_view.js';

// A list longer than this renders only the rows near the view (see index.html).
const longList = 100;

// A compact row: the ROM, its state, its download and its button to remove
// it; the DOL's name on a line of its own; its patch; and what the ROM is
// and what the tool said, folded under Details. `onRename` is told of each
// change to the name, `onRemove` of a press of its button.
export function row(label, id, { onRename, onRemove }) {
  const note = element('p', { class: 'note', hidden: '' });
  const facts = element('p', { class: 'facts', hidden: '' });
  // A field that wraps, so that a long name shows whole; a name is one line, so Enter adds none.
  const nameInput = element('textarea', { class: 'output-name', id: `output-name-${id}`, rows: '1',
    autocomplete: 'off', spellcheck: 'false' });
  nameInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') event.preventDefault();
  });
  const nameProblem = element('p', { class: 'name-problem', id: `name-problem-${id}`, hidden: '' });
  const outcome = element('span', { class: 'status' });
  const remove = element('button', { type: 'button', class: 'quiet remove' }, element('span', { 'aria-hidden': 'true' }, '✕'),
    showing('span', { class: 'visually-hidden' }, m('row.remove', { rom: label })));
  show(remove, m('row.remove', { rom: label }), 'title');
  remove.addEventListener('click', onRemove);
  // The row's patch and whether its dump is made plain, once there is a choice.
  const choices = element('p', { class: 'choices', hidden: '' });
  const more = element('details', { class: 'more', hidden: '' }, showing('summary', {}, m('row.details')), facts);
  const name = element('span', { class: 'name' },
    element('label', { for: nameInput.id }, showing('span', {}, m('row.dol')),
      showing('span', { class: 'visually-hidden' }, m('row.dolOf', { rom: label }))),
    nameInput);
  const li = element('li', { class: 'result', 'data-rom': label },
    element('div', { class: 'row' },
      element('p', { class: 'rom' }, showing('span', { class: 'visually-hidden' }, m('row.rom')), label),
      outcome, remove, name, nameProblem, choices, note, more));
  nameInput.addEventListener('input', () => {
    fit(nameInput);
    onRename();
  });
  return { li, name, nameInput, nameProblem, outcome, note, facts, choices, more, remove, refused: false,
    patchSelect: null, plainButton: null, details: null };
}

// What a typed name breaks (a problem), or null: said under the field as it is typed.
export function nameChecked(shown, problem) {
  shown.nameProblem.hidden = problem === null;
  if (problem === null) {
    shown.nameInput.removeAttribute('aria-invalid');
    shown.nameInput.removeAttribute('aria-describedby');
    shown.nameProblem.textContent = '';
  } else {
    show(shown.nameProblem, { problem });
    shown.nameInput.setAttribute('aria-invalid', 'true');
    shown.nameInput.setAttribute('aria-describedby', shown.nameProblem.id);
  }
  shown.nameProblem.dataset.told = problem === null ? '' : problem.code;
}

// A select of the patches chosen (`labels`), "no patch" first, `chosen`
// (an index or null) selected; `onChoose(index or null)` is told of each
// choice, and says whether it was taken. Until it is used it holds the choice alone, so that a thousand
// rows and as many patches make no million options.
export function patchChoice(shown, { labels, chosen, rom, number, onChoose }) {
  const select = element('select', { class: 'patch', id: `patch-${number}` });
  const option = (index) => element('option', { value: String(index) }, labels[index]);
  select.append(showing('option', { value: '' }, m('row.noPatch')), ...(chosen === null ? [] : [option(chosen)]));
  let whole = false;
  const fill = () => {
    if (whole) return;
    whole = true;
    const value = select.value;
    select.replaceChildren(select.options[0], ...labels.map((_, index) => option(index)));
    select.value = value;
  };
  for (const type of ['focus', 'pointerdown', 'mousedown']) select.addEventListener(type, fill);
  // A choice that is not taken (a batch holds the rows) leaves the one before shown.
  let shownChoice = chosen === null ? '' : String(chosen);
  select.value = shownChoice;
  select.addEventListener('change', () => {
    if (onChoose(select.value === '' ? null : Number(select.value))) shownChoice = select.value;
    else select.value = shownChoice;
  });
  shown.choices.replaceChildren(element('label', { for: select.id }, showing('span', {}, m('row.patch')),
    showing('span', { class: 'visually-hidden' }, m('row.patchOf', { rom }))), ' ', select);
  shown.choices.hidden = false;
  shown.patchSelect = select;
}

// The button that turns making a copier's dump plain off, or on again.
function plainControl(shown, plain, onPlain) {
  if (!onPlain) {
    shown.plainButton?.remove();
    shown.plainButton = null;
    return;
  }
  const button = showing('button', { type: 'button', class: 'secondary plain' }, m(plain ? 'row.asIs' : 'row.makePlain'));
  button.addEventListener('click', () => { onPlain(!plain); });
  if (shown.plainButton) shown.plainButton.replaceWith(button);
  else shown.choices.append(' ', button);
  shown.plainButton = button;
  shown.choices.hidden = false;
}

// What the ROM's own header says, and its checks, under its name: a dump
// made plain, and a patch applied, said before them. The facts' parts are
// joined by " · " in every language. `onPlain(plain)`, where given, is told
// when making the copier's dump plain is turned off or on again.
export function showFacts(shown, facts, onPlain) {
  let said;
  // A patch refused says why in place of the facts: the run would get no ROM.
  const problem = facts.problem ?? facts.patch?.problem;
  if (problem) said = { problem };
  else if (facts.solid) said = m('facts.solid');
  else if (facts.tooLarge) said = m('facts.tooLarge');
  else if (facts.kind === 'cartridge') {
    const name = facts.overseasName || facts.domesticName || m('facts.noName');
    let checksum = facts.checksum.matches ? m('facts.checksumMatches')
      : m('facts.checksumDiffers', { stored: hex4(facts.checksum.stored), computed: hex4(facts.checksum.computed) });
    if (facts.crc === null) checksum = m(facts.later ? 'facts.later' : 'facts.notChecked');
    const regions = facts.regions.length > 0 ? { list: facts.regions.map((ref) => ({ ref })), join: 'list.comma' } : '';
    said = [name, facts.serial, regions, checksum].filter(Boolean);
  } else {
    said = facts.later ? [kindWords[facts.kind], m('facts.later')] : kindWords[facts.kind];
  }
  const parts = [said].flat();
  if (facts.crc && !problem) parts.push(`CRC-32 ${facts.crc}`);
  let told = { list: parts, join: 'list.facts' };
  if (facts.patch?.applied) told = m('facts.patched', { patch: facts.patch.name, facts: told });
  if (facts.madePlain && !problem) told = m('facts.madePlain', { facts: told });
  show(shown.facts, told);
  shown.facts.classList.toggle('doubtful', !facts.solid && !facts.later
    && !(facts.kind === 'cartridge' && facts.checksum?.matches && facts.crc));
  shown.facts.hidden = false;
  shown.more.hidden = false;
  // A patch refused makes no DOL: what the row would otherwise fold away is in view.
  if (problem) shown.more.open = true;
  const copier = facts.madePlain || facts.kind === 'copier-header';
  plainControl(shown, Boolean(facts.madePlain), copier ? onPlain : null);
}
// The same, drawn with the next frame while a batch runs (a DOL's making tells them).
export const showFactsSoon = (shown, facts, onPlain) => drawSoon(() => showFacts(shown, facts, onPlain));
const hex4 = (value) => value.toString(16).toUpperCase().padStart(4, '0');
// What the tool's kinds of ROM other than a cartridge are, in the page's words.
const kindWords = { 'too-short': m('facts.tooShort'), 'copier-header': m('facts.copierHeader'), 'no-header': m('facts.noHeader') };

// A file that is no ROM the page can use gets no DOL name: it says why
// instead, and is marked as refused (`refused`), apart from the DOLs that
// fail; a file chosen twice only says so.
export function refuse(shown, reason, { refused }) {
  shown.nameInput.value = '';
  shown.nameInput.disabled = true;
  shown.name.hidden = true;
  nameChecked(shown, null);
  show(shown.note, { problem: reason });
  shown.note.hidden = false;
  shown.refused = refused;
  shown.li.classList.toggle('refused', refused);
  if (refused) shown.outcome.replaceChildren(showing('span', { class: 'outcome' }, m('row.refused')));
}

// A file chosen twice whose first row was removed: its DOL is made now.
export function unrefuse(shown) {
  shown.nameInput.disabled = false;
  shown.name.hidden = false;
  shown.note.hidden = true;
  shown.refused = false;
  shown.li.classList.remove('refused');
}

// A name field as tall as its name, where the browser does not size it
// itself: lines reckoned from the name's length, so that a thousand rows
// need no layout to be measured.
const fitsItself = CSS.supports('field-sizing', 'content');
// Characters a line of the field takes, from the first field laid out: a
// character is reckoned at 0.6 of the font's size, more than most take, so
// that a name is never cut.
let charactersPerLine = null;
function fit(field) {
  if (fitsItself) return;
  if (charactersPerLine === null && field.clientWidth > 0) {
    const fontSize = parseFloat(getComputedStyle(field).fontSize) || 16;
    charactersPerLine = Math.max(20, Math.floor(field.clientWidth / (0.6 * fontSize)));
  }
  field.rows = Math.max(1, Math.ceil([...field.value].length / (charactersPerLine ?? 30)));
}

export function name(shown, text) {
  shown.nameInput.value = text;
  fit(shown.nameInput);
}

// Rows are added a slice at a time by the page, so that a thousand keep it
// responsive; `count` rows are in the list then (none: it is cleared).
export function showRows(rows, { count }) {
  if (count === 0) dom.results.replaceChildren();
  dom.results.classList.toggle('long', count > longList);
  dom.results.append(...rows.map((shown) => shown.li));
}

// A row removed; the keyboard's focus, where it was on the row, goes to
// `next`'s own button (a row's drawn parts), or to `otherwise`.
export function removeRow(shown, next, otherwise) {
  const focused = shown.li.contains(document.activeElement);
  shown.li.remove();
  dom.results.classList.toggle('long', dom.results.children.length > longList);
  if (focused) (next?.remove ?? otherwise).focus();
}

// How many ROMs, patches and refused files are chosen, and the button that clears them.
export function showCount({ roms, patches, refused }) {
  const parts = [m('rows.roms', { count: roms }), patches && m('rows.patches', { count: patches }),
    refused && m('rows.refused', { count: refused })].filter(Boolean);
  dom.listHead.hidden = roms + patches + refused === 0;
  show(dom.chosenCount, { list: parts, join: 'list.comma' });
}

export const isShown = (shown) => shown.details !== null;

export function clearRow(shown) {
  shown.li.classList.remove('made', 'failed', 'skipped', 'cut');
  if (!shown.refused) shown.outcome.replaceChildren();
  if (!shown.nameInput.disabled) shown.note.hidden = true;
  shown.details?.remove();
  shown.details = null;
  shown.more.hidden = shown.facts.hidden;
}

// What the tool said of the DOL (each line a message or a problem, drawn in
// the page's language), under Details with what the ROM is, folded away
// unless it tells of a failure.
function showLines(shown, lines, failed, ...more) {
  const text = element('div', { class: 'lines' });
  lines.forEach((line, index) => {
    const last = index === lines.length - 1;
    const attributes = { class: last && failed ? 'line failure' : 'line' };
    text.append(showing('p', attributes, line.key ? line : { problem: line }));
  });
  shown.details = element('div', { class: 'told' }, text, ...more);
  shown.more.append(shown.details);
  shown.more.hidden = false;
  shown.more.open = failed;
}

function showOutcome(shown, kind, said, lines, ...more) {
  clearRow(shown);
  shown.li.classList.add(kind);
  shown.outcome.replaceChildren(showing('span', { class: 'outcome' }, said));
  showLines(shown, lines, kind === 'failed', ...more);
}

export const showFailed = (shown, lines) => drawSoon(() => showOutcome(shown, 'failed', m('row.failed'), lines));
export const showSkipped = (shown, line) => drawSoon(() => showOutcome(shown, 'skipped', m('row.skipped'), [line]));

// The five pieces of the DOL in proportion, the ROM's share of the cartridge area in it.
function layoutPicture(layout, romInArea) {
  const pieces = [['head', 'layout.head'], ['area', 'layout.area'], ['middle', 'layout.middle'],
    ['record', 'layout.record'], ['tail', 'layout.tail']];
  const share = (romInArea / layout.area) * 100;
  const filled = Math.round(share * 10) / 10;
  // A small ROM fills some of the area, never "0%".
  const filledText = romInArea > 0 && filled === 0 ? m('layout.under', { share: m('layout.percent', { share: 0.1 }) })
    : m('layout.percent', { share: filled });
  const bar = element('div', { class: 'bar', 'aria-hidden': 'true' });
  const caption = element('figcaption');
  pieces.forEach(([key, labelKey], index) => {
    const label = m(labelKey);
    const piece = show(element('span', { class: `piece ${key}` }),
      m('layout.title', { piece: label, size: { size: layout[key] } }), 'title');
    piece.style.flexGrow = String(layout[key]);
    if (key === 'area') {
      const fill = element('span', { class: 'rom-fill' });
      fill.style.width = `${share}%`;
      piece.append(fill);
    }
    bar.append(piece);
    const said = key === 'area'
      ? m('layout.filled', { piece: label, size: { size: layout.area }, romSize: { size: romInArea }, share: filledText })
      : m('layout.piece', { piece: label, size: { size: layout[key] } });
    caption.append(element('span', { class: `swatch ${key}`, 'aria-hidden': 'true' }), showing('span', {}, said),
      index < pieces.length - 1 ? ' · ' : '');
  });
  return element('figure', { class: 'layout' }, bar, caption);
}

// A made DOL's row, with its own download: `onDownload(link, event)` is
// told of each click. A ROM larger than the cartridge area says so in its row.
export const showMade = (shown, made) => drawSoon(() => drawMade(shown, made));
function drawMade(shown, { name, lines, layout, romInArea, cut, onDownload }) {
  showOutcome(shown, 'made', m('row.created'), lines, layoutPicture(layout, romInArea));
  if (cut) {
    shown.li.classList.add('cut');
    show(shown.note, m('row.cut', { size: { size: layout.area } }));
    shown.note.hidden = false;
  }
  const link = element('a', { class: 'download', href: '#', download: name }, showing('span', {}, m('row.download')),
    element('span', { class: 'visually-hidden' }, ` ${name}`));
  shown.link = link;
  link.addEventListener('click', (event) => onDownload(link, event));
  shown.outcome.append(' ', showing('span', { class: 'size' }, { size: layout.total }), ' ', link);
}

// A line above the rows, `id` its own, saying `said`; none: no line.
function lineAbove(id, said) {
  let line = document.getElementById(id);
  if (!said) {
    line?.remove();
    return;
  }
  if (!line) {
    line = element('p', { id, class: 'note' });
    dom.results.before(line);
  }
  show(line, said);
}

// Patches named for no ROM chosen, in one line above the rows; none: no line.
export function unpairedPatches(names) {
  lineAbove('unpaired', names.length > 0 && m('patches.unpaired', { count: names.length,
    patches: { list: names, join: 'list.files' } }));
}

// The files of a ROM folder that are neither ROMs, patches nor archives, in one line above the rows.
export function leftOut(names) {
  lineAbove('left-out', names.length > 0 && m('files.leftOut', { count: names.length,
    files: { list: names, join: 'list.files' } }));
}


// From a click on the button until its batch ends, no row's name, patch or
// plainness can be changed: the batch makes what was there at the click.
export function lockRows(rows, locked) {
  for (const shown of rows) {
    shown.nameInput.readOnly = locked;
    shown.remove.disabled = locked;
    if (shown.patchSelect) shown.patchSelect.disabled = locked;
    if (shown.plainButton) shown.plainButton.disabled = locked;
  }
}
