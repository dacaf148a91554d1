// What the page shows: the rows, each one's outcome and layout picture, the
// progress, the questions, the messages and the zip links. Only drawing:
// what to show comes from page.js. Every text is a message of the
// catalogues (language.js), drawn anew in another language.
import { message as m, show, shown as showing } from './language.js';

const byId = (id) => document.getElementById(id);
export const dom = {
  dataFile: byId('data-file'), roms: byId('roms'), create: byId('create'), message: byId('message'),
  results: byId('results'), links: byId('all'), progressArea: byId('progress-area'), progress: byId('progress'),
  progressText: byId('progress-text'), cancel: byId('cancel'), question: byId('question'),
  questionText: byId('question-text'), replace: byId('replace'), skip: byId('skip'),
  deliveries: byId('deliveries'), oneDelivery: byId('one-delivery'),
};
// A list longer than this renders only the rows near the view (see index.html).
const longList = 100;

// While a batch runs, its rows and progress are drawn at most four times a
// second, not once for each DOL: every frame costs the browser its
// compositing, which took WebKit on two cores a core's third (drawn in
// software here). What comes after a pause is drawn at once.
const drawEvery = 250; // ms
let batchRunning = false;
let toDraw = [];
let drawTimer = null;
let lastDrawn = -Infinity;
function drawNow() {
  clearTimeout(drawTimer);
  drawTimer = null;
  const draws = toDraw;
  toDraw = [];
  if (draws.length > 0) lastDrawn = performance.now();
  draws.forEach((draw) => draw());
}
function drawSoon(draw) {
  if (!batchRunning) {
    draw();
    return;
  }
  toDraw.push(draw);
  drawTimer ??= setTimeout(drawNow, Math.max(0, lastDrawn + drawEvery - performance.now()));
}

export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

// Only the ways of saving that this browser offers; a lone one needs no choice.
export function showDeliveries() {
  for (const choice of dom.deliveries.querySelectorAll('[data-needs]')) {
    if (typeof window[choice.dataset.needs] !== 'function') choice.remove();
  }
  const alone = dom.deliveries.querySelectorAll('input[name=delivery]').length === 1;
  dom.deliveries.hidden = alone;
  dom.oneDelivery.hidden = !alone;
}

// `said`: a message (see language.js), a problem, or '' for none.
export function say(said, focus) {
  if (said === '') {
    dom.message.removeAttribute('data-text');
    dom.message.textContent = '';
  } else show(dom.message, said.key ? said : { problem: said });
  focus?.focus();
}

// News that is no error: a new version of the page, say.
export function notice(said) {
  show(byId('notice'), said);
}

export function askForDataFile(said) {
  dom.dataFile.setAttribute('aria-invalid', 'true');
  say(said, dom.dataFile);
}

export function dataFileTaken() {
  dom.dataFile.removeAttribute('aria-invalid');
}

// ---- rows ----

// A compact row: the ROM, the DOL's name, and later the outcome, the size,
// the download, and the lines and the layout folded away. `onRename` is
// told of each change to the name.
export function row(romName, index, onRename) {
  const note = element('p', { class: 'note', hidden: '' });
  const facts = element('p', { class: 'facts', hidden: '' });
  // A field that wraps, so that a long name shows whole; a name is one line, so Enter adds none.
  const nameInput = element('textarea', { class: 'output-name', id: `output-name-${index}`, rows: '1',
    autocomplete: 'off', spellcheck: 'false' });
  nameInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') event.preventDefault();
  });
  const outcome = element('span', { class: 'status' });
  // The row's patch and whether its dump is made plain, once there is a choice.
  const choices = element('p', { class: 'choices', hidden: '' });
  const li = element('li', { class: 'result', 'data-rom': romName },
    element('div', { class: 'row' },
      element('p', { class: 'rom' }, showing('span', { class: 'visually-hidden' }, m('row.rom')), romName),
      element('span', { class: 'name' },
        element('label', { for: nameInput.id }, showing('span', {}, m('row.dol')),
          showing('span', { class: 'visually-hidden' }, m('row.dolOf', { rom: romName, number: index + 1 }))),
        nameInput),
      outcome, facts, choices, note));
  nameInput.addEventListener('input', () => {
    fit(nameInput);
    onRename();
  });
  return { li, nameInput, outcome, note, facts, choices, patchSelect: null, plainButton: null, details: null };
}

// A select of the patches chosen (`labels`), "no patch" first, `chosen`
// (an index or null) selected; `onChoose(index or null)` is told of each
// choice. Until it is used it holds the choice alone, so that a thousand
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
  select.value = chosen === null ? '' : String(chosen);
  select.addEventListener('change', () => onChoose(select.value === '' ? null : Number(select.value)));
  shown.choices.replaceChildren(element('label', { for: select.id }, showing('span', {}, m('row.patch')),
    showing('span', { class: 'visually-hidden' }, m('row.patchOf', { rom, number }))), ' ', select);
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
  button.addEventListener('click', () => onPlain(!plain));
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
  else if (facts.tooLarge) said = m('facts.tooLarge');
  else if (facts.kind === 'cartridge') {
    const name = facts.overseasName || facts.domesticName || m('facts.noName');
    let checksum = facts.checksum.matches ? m('facts.checksumMatches')
      : m('facts.checksumDiffers', { stored: hex4(facts.checksum.stored), computed: hex4(facts.checksum.computed) });
    if (facts.crc === null) checksum = m('facts.notChecked');
    const regions = facts.regions.length > 0 ? { list: facts.regions.map((ref) => ({ ref })), join: 'list.comma' } : '';
    said = [name, facts.serial, regions, checksum].filter(Boolean);
  } else {
    said = { 'too short': m('facts.tooShort'), 'copier header': m('facts.copierHeader'),
      'no header': m('facts.noHeader') }[facts.kind];
  }
  const parts = [said].flat();
  if (facts.crc && !problem) parts.push(`CRC-32 ${facts.crc}`);
  let told = { list: parts, join: 'list.facts' };
  if (facts.patch?.applied) told = m('facts.patched', { patch: facts.patch.name, facts: told });
  if (facts.madePlain && !problem) told = m('facts.madePlain', { facts: told });
  show(shown.facts, told);
  shown.facts.classList.toggle('doubtful', !(facts.kind === 'cartridge' && facts.checksum?.matches && facts.crc));
  shown.facts.hidden = false;
  const copier = facts.madePlain || facts.kind === 'copier header';
  plainControl(shown, Boolean(facts.madePlain), copier ? onPlain : null);
}
const hex4 = (value) => value.toString(16).toUpperCase().padStart(4, '0');

// A file that is no ROM the page can use gets no DOL name: it says why instead.
export function refuse(shown, reason) {
  shown.nameInput.value = '';
  shown.nameInput.disabled = true;
  show(shown.nameInput, m('row.noDol'), 'placeholder');
  show(shown.note, { problem: reason });
  shown.note.hidden = false;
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

// Rows are added a slice at a time by the page, so that a thousand keep it responsive.
export function showRows(rows, { first, count }) {
  if (first) {
    dom.results.replaceChildren();
    dom.results.classList.toggle('long', count > longList);
  }
  dom.results.append(...rows.map((shown) => shown.li));
}

export const isShown = (shown) => shown.details !== null;

export function clearRow(shown) {
  shown.li.classList.remove('made', 'failed', 'skipped', 'cut');
  shown.outcome.replaceChildren();
  if (!shown.nameInput.disabled) shown.note.hidden = true;
  shown.details?.remove();
  shown.details = null;
}

// The tool's lines, folded away unless they tell of a failure.
// The console's lines are shown as it printed them; a line of the page's own
// (a refusal) is a problem, drawn in the page's language.
function showLines(shown, lines, failed, ...more) {
  const text = element('div', { class: 'lines' });
  lines.forEach((line, index) => {
    const last = index === lines.length - 1;
    const attributes = { class: last && failed ? 'line failure' : 'line' };
    text.append(typeof line === 'string' ? element('p', attributes, line) : showing('p', attributes, line.key ? line : { problem: line }));
  });
  shown.details = element('details', failed ? { open: '' } : {}, showing('summary', {}, m('row.details')), text, ...more);
  shown.li.append(shown.details);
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
  link.addEventListener('click', (event) => onDownload(link, event));
  shown.outcome.append(' ', showing('span', { class: 'size' }, { size: layout.total }), ' ', link);
}

// Patches named for no ROM chosen, in one line above the rows; none: no line.
export function unpairedPatches(names) {
  let line = byId('unpaired');
  if (names.length === 0) {
    line?.remove();
    return;
  }
  if (!line) {
    line = element('p', { id: 'unpaired', class: 'note' });
    dom.results.before(line);
  }
  show(line, m('patches.unpaired', { count: names.length, patches: { list: names, join: 'list.files' } }));
}

// ---- progress, questions, links ----

// Drawn with the last counts given by then.
let progressCounts = null;
export function progress(counts) {
  const due = progressCounts !== null;
  progressCounts = counts;
  if (due) return;
  drawSoon(() => {
    const latest = progressCounts;
    progressCounts = null;
    drawProgress(latest);
  });
}
function drawProgress({ made, failed, skipped, total }) {
  dom.progress.max = Math.max(total, 1);
  dom.progress.value = made + failed + skipped;
  const more = [failed && m('progress.failed', { count: failed }), skipped && m('progress.skipped', { count: skipped })]
    .filter(Boolean);
  const done = m('progress.made', { made, total });
  show(dom.progressText, more.length ? m('progress.more', { made: done, more: { list: more, join: 'list.comma' } }) : done);
  dom.progressArea.hidden = false;
}

export function hideProgress() {
  dom.progressArea.hidden = true;
}

// On a small screen the rows below would push it out of sight.
export function showProgressInView() {
  dom.progressArea.scrollIntoView({ block: 'nearest' });
}

// While a batch runs, the files it began with can not be chosen anew, and
// the names stay as they were taken; the button keeps the keyboard's focus.
export function busy(running, rows) {
  drawNow();
  batchRunning = running;
  dom.dataFile.disabled = running;
  dom.roms.disabled = running;
  dom.cancel.hidden = !running;
  for (const shown of rows) {
    shown.nameInput.readOnly = running;
    if (shown.patchSelect) shown.patchSelect.disabled = running;
    if (shown.plainButton) shown.plainButton.disabled = running;
  }
  if (running) dom.create.setAttribute('aria-disabled', 'true');
  else dom.create.removeAttribute('aria-disabled');
  dom.results.setAttribute('aria-busy', String(running));
}

// Tells the tests, and anyone watching, that a press of the button has been dealt with.
export function pressed(count) {
  drawNow();
  dom.results.dataset.runs = String(count);
}

// Asks once what to do with DOLs whose names are already in the folder: 'replace' or 'skip'.
export function askReplaceOrSkip(names) {
  const listed = (shownNames) => ({ list: shownNames, join: 'list.files' });
  const named = names.length > 5 ? m('question.more', { names: listed(names.slice(0, 5)), count: names.length - 5 })
    : listed(names);
  show(dom.questionText, m('question.held', { count: names.length, names: named }));
  dom.question.hidden = false;
  dom.replace.focus();
  return new Promise((resolve) => {
    const answer = (event) => {
      dom.question.hidden = true;
      dom.replace.removeEventListener('click', answer);
      dom.skip.removeEventListener('click', answer);
      resolve(event.target.id);
    };
    dom.replace.addEventListener('click', answer);
    dom.skip.addEventListener('click', answer);
  });
}

function partText(part) {
  if (part.count === 1) return m('links.all', { count: part.jobs.length });
  const args = { number: part.number, count: part.count, dols: part.jobs.length };
  // A batch that stopped early, or whose last ROMs all failed, ends with a part before the last one planned.
  if (part.endsBatch) return m('links.lastPart', { ...args, reason: m(endsBatchKeys[part.endsBatch]) });
  return m('links.part', args);
}
// Why the last part came before the last one planned, as deliveries.js says it.
const endsBatchKeys = { 'the batch stopped': 'links.sinceStopped', 'the ROMs after it could not be made': 'links.sinceFailed' };

// The folded list of the zip parts already handed to the browser's
// downloads: there for a second download, not as work still to do.
function partsList(count) {
  let list = dom.links.querySelector('details.parts');
  if (!list) {
    list = element('details', { class: 'parts' }, element('summary'), element('div'));
    dom.links.append(list);
  }
  show(list.querySelector('summary'), m('links.parts', { count }));
  return list.querySelector('div');
}

// A zip part's link, made once and its text kept up to date; `onClick(link, event)` is told of each click.
export function partLink(part, onClick) {
  if (!part.link) {
    part.link = element('a', { class: 'download-all', href: '#', download: part.fileName });
    if (part.number === 1) part.link.id = 'download-all';
    part.link.addEventListener('click', (event) => onClick(part.link, event));
    if (part.count === 1) dom.links.append(part.link);
    else partsList(0).append(part.link);
    if (part.count > 1) partsList(dom.links.querySelectorAll('details.parts a').length);
  }
  show(part.link, partText(part));
  return part.link;
}

export function clearLinks() {
  dom.links.replaceChildren();
  dom.results.classList.remove('only-failed');
}

// What a batch came to, above the links; failed rows a click away.
export function summary(said, failed) {
  const told = element('p', { id: 'summary' }, showing('span', {}, said));
  if (failed > 0) {
    const only = showing('button', { type: 'button', class: 'secondary', 'aria-pressed': 'false' },
      m('summary.showFailed', { count: failed }));
    only.addEventListener('click', () => {
      const pressed = dom.results.classList.toggle('only-failed');
      only.setAttribute('aria-pressed', String(pressed));
      if (pressed) dom.results.querySelector('.result.failed')?.scrollIntoView({ block: 'nearest' });
    });
    told.append(' ', only);
  }
  dom.links.prepend(told);
  told.scrollIntoView({ block: 'nearest' });
}

// Where the DOLs went, in a sentence.
function whereTo(summary, { made, skipped }) {
  if (summary.folder !== undefined) {
    const folder = summary.folder;
    if (made > 0) return m('summary.folder', { count: made, folder });
    return m(skipped > 0 ? 'summary.folderKept' : 'summary.folderNone', { folder });
  }
  if (summary.zipFile !== undefined) {
    return made > 0 ? m('summary.zipFile', { count: made, file: summary.zipFile })
      : m('summary.zipFileNone', { file: summary.zipFile });
  }
  if (made === 0) return m('summary.none');
  const parts = summary.parts ?? [];
  const size = { size: parts.reduce((sum, part) => sum + part.size, 0) };
  if (parts.length > 1) return m('summary.parts', { count: made, parts: parts.length, size });
  if (parts.length === 1) return m('summary.onePart', { count: made, size });
  return m('summary.fromRow', { count: made });
}

// Files of the DOLs' names in the folder that were no whole DOLs of their ROMs, replaced unasked.
const replacedText = (count) => {
  if (!count) return '';
  return count === 1 ? '1 replaced a file of its name in the folder that was not a whole DOL of its ROM'
    : `${count} replaced files of their names in the folder that were not whole DOLs of their ROMs`;
};

// What a batch came to (`stop` and `summary` as batch.js's run gives
// them): a message when it stopped, and otherwise a summary.
export function batchEnded({ stop, summary: ended }, counts, dataFileName) {
  const everyOne = counts.made + counts.failed + counts.skipped === counts.total;
  if (stop === 'data file') {
    askForDataFile(m('dataFile.empty', { file: dataFileName }));
    return;
  }
  if (stop?.words) {
    say(m('batch.stopped', { made: counts.made, total: counts.total, reason: { problem: stop, clause: true } }));
    return;
  }
  if (stop === 'cancelled' && !everyOne) {
    const cancelled = m('batch.cancelled', { made: counts.made, total: counts.total });
    say(counts.replaced ? m('batch.cancelledReplaced', { cancelled, replaced: m('summary.replaced', { count: counts.replaced }) })
      : cancelled);
    return;
  }
  const more = [counts.failed && m('summary.failed', { count: counts.failed }),
    counts.skipped && m('summary.skipped', { count: counts.skipped }),
    counts.cut && m('summary.cut', { count: counts.cut }),
    counts.replaced && m('summary.replaced', { count: counts.replaced })].filter(Boolean);
  const where = whereTo(ended, counts);
  summary(more.length ? m('summary.more', { where, more: { list: more, join: 'list.comma' } }) : where, counts.failed);
}
