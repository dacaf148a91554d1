// What the page shows: the rows, each one's outcome and layout picture, the
// progress, the questions, the messages and the zip links. Only drawing:
// what to show comes from page.js.
const MiB = 1024 * 1024;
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

export function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

export const sizeText = (bytes) => {
  if (bytes < 1024) return `${bytes} B`;
  const [value, unit] = [[bytes / 1024, 'KiB'], [bytes / MiB, 'MiB'], [bytes / (1024 * MiB), 'GiB']]
    .find(([amount], index) => amount < 1024 || index === 2);
  return `${Number(value.toFixed(value < 10 ? 2 : 1))} ${unit}`;
};

// Only the ways of saving that this browser offers; a lone one needs no choice.
export function showDeliveries() {
  for (const choice of dom.deliveries.querySelectorAll('[data-needs]')) {
    if (typeof window[choice.dataset.needs] !== 'function') choice.remove();
  }
  const alone = dom.deliveries.querySelectorAll('input[name=delivery]').length === 1;
  dom.deliveries.hidden = alone;
  dom.oneDelivery.hidden = !alone;
}

export function say(text, focus) {
  dom.message.textContent = text;
  focus?.focus();
}

// News that is no error: a new version of the page, say.
export function notice(text) {
  byId('notice').textContent = text;
}

export function askForDataFile(text) {
  dom.dataFile.setAttribute('aria-invalid', 'true');
  say(text, dom.dataFile);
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
  const li = element('li', { class: 'result', 'data-rom': romName },
    element('div', { class: 'row' },
      element('p', { class: 'rom' }, element('span', { class: 'visually-hidden' }, 'ROM: '), romName),
      element('span', { class: 'name' },
        element('label', { for: nameInput.id }, 'DOL',
          element('span', { class: 'visually-hidden' }, ` made from ${romName}, ROM ${index + 1}`)),
        nameInput),
      outcome, facts, note));
  nameInput.addEventListener('input', () => {
    fit(nameInput);
    onRename();
  });
  return { li, nameInput, outcome, note, facts, details: null };
}

// What the ROM's own header says, and its checks, under its name.
export function showFacts(shown, facts) {
  let text;
  if (facts.problem) text = facts.problem;
  else if (facts.tooLarge) text = 'Larger than any Genesis/Megadrive cartridge: not read through';
  else if (facts.kind === 'cartridge') {
    const name = facts.overseasName || facts.domesticName || 'no name in its header';
    let checksum = facts.checksum.matches ? 'checksum matches'
      : `checksum does not match (the header says ${hex4(facts.checksum.stored)}, the ROM sums to ${hex4(facts.checksum.computed)})`;
    if (facts.crc === null) checksum = 'larger than any cartridge, so its checks are not made';
    text = [name, facts.serial, facts.regions.join(', '), checksum].filter(Boolean).join(' · ');
  } else {
    text = {
      'too short': 'Too short to hold a Genesis/Megadrive header',
      'copier header': 'A copier\'s 512-byte header stands in front of this dump (an interleaved or headered .smd, say): the emulator may not run it as it is',
      'no header': 'No Genesis/Megadrive header at 0x100 (a ROM of another console, say)',
    }[facts.kind];
  }
  shown.facts.textContent = facts.crc ? `${text} · CRC-32 ${facts.crc}` : text;
  shown.facts.classList.toggle('doubtful', !(facts.kind === 'cartridge' && facts.checksum?.matches && facts.crc));
  shown.facts.hidden = false;
}
const hex4 = (value) => value.toString(16).toUpperCase().padStart(4, '0');

// A file that is no ROM the page can use gets no DOL name: it says why instead.
export function refuse(shown, reason) {
  shown.nameInput.value = '';
  shown.nameInput.disabled = true;
  shown.nameInput.placeholder = 'no DOL';
  shown.note.textContent = reason;
  shown.note.hidden = false;
}

// A name field as tall as its name, where the browser does not size it
// itself: lines reckoned from the name's length, so that a thousand rows
// need no layout to be measured.
const fitsItself = CSS.supports('field-sizing', 'content');
const charactersPerLine = 60;
function fit(field) {
  if (!fitsItself) field.rows = Math.max(1, Math.ceil([...field.value].length / charactersPerLine));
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
function showLines(shown, lines, failed, ...more) {
  const text = element('div', { class: 'lines' });
  lines.forEach((line, index) => {
    const last = index === lines.length - 1;
    text.append(element('p', { class: last && failed ? 'line failure' : 'line' }, line));
  });
  shown.details = element('details', failed ? { open: '' } : {}, element('summary', {}, 'Details'), text, ...more);
  shown.li.append(shown.details);
}

function showOutcome(shown, kind, text, lines, ...more) {
  clearRow(shown);
  shown.li.classList.add(kind);
  shown.outcome.replaceChildren(element('span', { class: 'outcome' }, text));
  showLines(shown, lines, kind === 'failed', ...more);
}

export const showFailed = (shown, lines) => showOutcome(shown, 'failed', 'Failed', lines);
export const showSkipped = (shown, line) => showOutcome(shown, 'skipped', 'Skipped', [line]);

// The five pieces of the DOL in proportion, the ROM's share of the cartridge area in it.
function layoutPicture(layout, romInArea) {
  const pieces = [['head', 'head segment'], ['area', 'cartridge area'], ['middle', 'middle segment'],
    ['record', 'cartridge record'], ['tail', 'tail segment']];
  const share = (romInArea / layout.area) * 100;
  const filled = Math.round(share * 10) / 10;
  // A small ROM fills some of the area, never "0%".
  const filledText = romInArea > 0 && filled === 0 ? 'under 0.1' : String(filled);
  const bar = element('div', { class: 'bar', 'aria-hidden': 'true' });
  const caption = element('figcaption');
  pieces.forEach(([key, label], index) => {
    const piece = element('span', { class: `piece ${key}`, title: `${label}: ${sizeText(layout[key])}` });
    piece.style.flexGrow = String(layout[key]);
    if (key === 'area') {
      const fill = element('span', { class: 'rom-fill' });
      fill.style.width = `${share}%`;
      piece.append(fill);
    }
    bar.append(piece);
    const text = key === 'area'
      ? `${label} ${sizeText(layout.area)}, the ROM (${sizeText(romInArea)}) fills ${filledText}%`
      : `${label} ${sizeText(layout[key])}`;
    caption.append(element('span', { class: `swatch ${key}`, 'aria-hidden': 'true' }), text,
      index < pieces.length - 1 ? ' · ' : '');
  });
  return element('figure', { class: 'layout' }, bar, caption);
}

// A made DOL's row, with its own download: `onDownload(link, event)` is
// told of each click. A ROM larger than the cartridge area says so in its row.
export function showMade(shown, { name, lines, layout, romInArea, cut, onDownload }) {
  showOutcome(shown, 'made', 'Created', lines, layoutPicture(layout, romInArea));
  if (cut) {
    shown.li.classList.add('cut');
    shown.note.textContent = `The ROM is larger than the cartridge area: only its first ${sizeText(layout.area)} are in the DOL.`;
    shown.note.hidden = false;
  }
  const link = element('a', { class: 'download', href: '#', download: name }, 'Download',
    element('span', { class: 'visually-hidden' }, ` ${name}`));
  link.addEventListener('click', (event) => onDownload(link, event));
  shown.outcome.append(' ', element('span', { class: 'size' }, sizeText(layout.total)), ' ', link);
}

// ---- progress, questions, links ----

export function progress({ made, failed, skipped, total }) {
  dom.progress.max = Math.max(total, 1);
  dom.progress.value = made + failed + skipped;
  const more = [failed ? `${failed} failed` : '', skipped ? `${skipped} skipped` : ''].filter(Boolean);
  dom.progressText.textContent = `${made} of ${total} made${more.length ? `, ${more.join(', ')}` : ''}`;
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
  dom.dataFile.disabled = running;
  dom.roms.disabled = running;
  dom.cancel.hidden = !running;
  for (const shown of rows) shown.nameInput.readOnly = running;
  if (running) dom.create.setAttribute('aria-disabled', 'true');
  else dom.create.removeAttribute('aria-disabled');
  dom.results.setAttribute('aria-busy', String(running));
}

// Tells the tests, and anyone watching, that a press of the button has been dealt with.
export function pressed(count) {
  dom.results.dataset.runs = String(count);
}

// Asks once what to do with DOLs whose names are already in the folder: 'replace' or 'skip'.
export function askReplaceOrSkip(names) {
  const listed = names.length > 5 ? `${names.slice(0, 5).join(', ')} and ${names.length - 5} more` : names.join(', ');
  dom.questionText.textContent = names.length === 1
    ? `The folder already holds ${listed}. Replace it with the new DOL, or keep it and skip that ROM?`
    : `The folder already holds ${names.length} files of these names: ${listed}. Replace them with the new DOLs, or keep them and skip those ROMs?`;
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

const dols = (count) => (count === 1 ? '1 DOL' : `${count} DOLs`);

function partText(part) {
  if (part.count === 1) return `Download all ${part.jobs.length} DOLs as one zip`;
  // A batch that stopped early, or whose last ROMs all failed, ends with a part before the last one planned.
  const endsEarly = part.endsBatch ? `; the last one, since ${part.endsBatch}` : '';
  return `Download part ${part.number} of ${part.count} (${dols(part.jobs.length)}${endsEarly})`;
}

// The folded list of the zip parts already handed to the browser's
// downloads: there for a second download, not as work still to do.
function partsList(count) {
  let list = dom.links.querySelector('details.parts');
  if (!list) {
    list = element('details', { class: 'parts' }, element('summary'), element('div'));
    dom.links.append(list);
  }
  list.querySelector('summary').textContent =
    `Your browser has the zip parts${count > 0 ? ` (${count})` : ''}: download one again`;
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
  part.link.textContent = partText(part);
  return part.link;
}

export function clearLinks() {
  dom.links.replaceChildren();
  dom.results.classList.remove('only-failed');
}

// What a batch came to, above the links; failed rows a click away.
export function summary(text, failed) {
  const told = element('p', { id: 'summary' }, text);
  if (failed > 0) {
    const show = element('button', { type: 'button', class: 'secondary', 'aria-pressed': 'false' },
      `Show only the ${failed === 1 ? 'one that' : `${failed} that`} failed`);
    show.addEventListener('click', () => {
      const only = dom.results.classList.toggle('only-failed');
      show.setAttribute('aria-pressed', String(only));
      if (only) dom.results.querySelector('.result.failed')?.scrollIntoView({ block: 'nearest' });
    });
    told.append(' ', show);
  }
  dom.links.prepend(told);
  told.scrollIntoView({ block: 'nearest' });
}

// Where the DOLs went, in a sentence.
function whereTo(summary, { made, skipped }) {
  if (summary.folder !== undefined) {
    if (made > 0) return `${dols(made)} saved into the folder ${summary.folder}.`;
    return skipped > 0 ? `No DOL was saved into the folder ${summary.folder}: each one was there already, and was kept.`
      : `No DOL was saved into the folder ${summary.folder}.`;
  }
  if (summary.zipFile !== undefined) {
    return made > 0 ? `${dols(made)} saved in one zip, ${summary.zipFile}.` : `No DOL was made, so ${summary.zipFile} holds none.`;
  }
  if (made === 0) return 'No DOL was made.';
  const parts = summary.parts ?? [];
  const size = sizeText(parts.reduce((sum, part) => sum + part.size, 0));
  if (parts.length > 1) return `${dols(made)} made: ${parts.length} zip parts, ${size}, handed to your browser's downloads.`;
  if (parts.length === 1) return `${dols(made)} made: all of them in one zip of ${size}, or each one from its row.`;
  return `${dols(made)} made: download it from its row.`;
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
    askForDataFile(`${dataFileName} is empty: choose the data file that comes with the emulator.`);
    return;
  }
  if (stop instanceof Error) {
    say(`Stopped after ${counts.made} of ${counts.total} DOLs: ${stop.message.replace(/\.$/, '')}. ` +
      'Each DOL shown as created can still be downloaded on its own.');
    return;
  }
  if (stop === 'cancelled' && !everyOne) {
    const replaced = counts.replaced ? ` ${replacedText(counts.replaced)}.` : '';
    say(`Cancelled: ${counts.made} of ${counts.total} DOLs were made and saved; the others were not made.${replaced}`);
    return;
  }
  const more = [counts.failed && `${counts.failed} failed`, counts.skipped && `${counts.skipped} skipped`,
    counts.cut && `${counts.cut} made from only the first 4 MiB of a larger ROM`, replacedText(counts.replaced)]
    .filter(Boolean);
  summary(`${whereTo(ended, counts)}${more.length ? ` ${more.join(', ')}.` : ''}`, counts.failed);
}
