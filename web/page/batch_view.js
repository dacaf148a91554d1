// What a batch shows while it runs and once it ends: the progress and
// Cancel, the question about DOLs already in a folder, the zip parts' links
// and the summary. Only drawing: what to show comes from the page's other
// modules. Every text is a message of the catalogues (language.js).
import { drawNow, drawSoon, drawingBatch, element } from './draw.js';
import { message as m, show, shown as showing } from './language.js';
import { dom, say } from './page_view.js';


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

// On a small screen the rows below would push it out of sight: it is
// scrolled into view once Cancel stands in it, and then stays (index.html).
export function showProgressInView() {
  dom.progressArea.hidden = false;
  dom.progressArea.scrollIntoView({ block: 'nearest' });
}

// While a batch runs, the files it began with can not be chosen anew, and
// Cancel stands beside its progress; the button keeps the keyboard's focus.
export function running(isRunning) {
  drawingBatch(isRunning);
  document.body.classList.toggle('running', isRunning);
  for (const input of [dom.dataFile, dom.roms, dom.romFolder]) input.disabled = isRunning;
  for (const button of [dom.chooseDataFile, dom.chooseRoms, dom.chooseFolder, dom.clear]) {
    if (isRunning) button.setAttribute('aria-disabled', 'true');
    else button.removeAttribute('aria-disabled');
  }
  dom.cancel.hidden = !isRunning;
  if (isRunning) dom.create.setAttribute('aria-disabled', 'true');
  else dom.create.removeAttribute('aria-disabled');
  dom.results.setAttribute('aria-busy', String(isRunning));
}

// Tells anyone watching (the tests, the benchmarks) that a press of the
// button has been dealt with: the count of presses dealt with so far.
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
const endsBatchKeys = { stopped: 'links.sinceStopped', failed: 'links.sinceFailed' };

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
  dom.outcome.classList.add('shown');
  return part.link;
}

export function clearLinks() {
  dom.links.replaceChildren();
  dom.results.classList.remove('only-failed');
  dom.summary.replaceChildren();
  dom.summary.classList.remove('saved');
  dom.take.replaceChildren();
  dom.outcome.classList.remove('shown');
}

// What a batch came to, up front in the summary (a live region, so that it
// is told as it comes), with the zips' links under it; failed rows a press
// away, the button saying whether they alone are shown. `focus`: after
// Cancel, the keyboard's focus goes to it.
export function summary(said, failed, { focus = false, saved = false } = {}) {
  show(dom.summary, said);
  dom.summary.classList.toggle('saved', saved);
  dom.take.replaceChildren();
  if (failed > 0) {
    const only = showing('button', { type: 'button', class: 'secondary', 'aria-pressed': 'false' },
      m('summary.showFailed', { count: failed }));
    only.addEventListener('click', () => {
      const pressed = dom.results.classList.toggle('only-failed');
      only.setAttribute('aria-pressed', String(pressed));
      show(only, m(pressed ? 'summary.showAll' : 'summary.showFailed', { count: failed }));
      if (pressed) dom.results.querySelector('.result.failed')?.scrollIntoView({ block: 'nearest' });
    });
    dom.take.append(only);
  }
  dom.outcome.classList.add('shown');
  if (focus) dom.summary.focus();
  dom.outcome.scrollIntoView({ block: 'nearest' });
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

// What a batch came to (`stop` and `summary` as batch.js's run gives
// them): a message when it stopped, and otherwise a summary.
export function batchEnded({ stop, summary: ended }, counts) {
  const everyOne = counts.made + counts.failed + counts.skipped === counts.total;
  if (stop?.code) {
    say(m('batch.stopped', { made: counts.made, total: counts.total, reason: { problem: stop, clause: true } }));
    return;
  }
  if (stop === 'cancelled' && !everyOne) {
    // Told where Cancel leaves the keyboard's focus: the summary.
    const cancelled = m('batch.cancelled', { count: counts.made, total: counts.total });
    summary(counts.replaced ? m('batch.cancelledReplaced', { cancelled, replaced: m('summary.replaced', { count: counts.replaced }) })
      : cancelled, counts.failed, { focus: true });
    return;
  }
  const more = [counts.failed && m('summary.failed', { count: counts.failed }),
    counts.refused && m('rows.refused', { count: counts.refused }),
    counts.skipped && m('summary.skipped', { count: counts.skipped }),
    counts.cut && m('summary.cut', { count: counts.cut }),
    counts.replaced && m('summary.replaced', { count: counts.replaced })].filter(Boolean);
  const where = whereTo(ended, counts);
  // DOLs saved into a folder or one zip file are done with: the summary says so first.
  const saved = counts.made > 0 && (ended.folder !== undefined || ended.zipFile !== undefined);
  summary(more.length ? m('summary.more', { where, more: { list: more, join: 'list.comma' } }) : where, counts.failed, { saved });
  const parts = ended?.parts?.length ?? 0;
  if (parts > 1 && counts.made > 0) dom.take.prepend(allPartsButton(counts.made, parts));
}

// The parts went to the browser's downloads as each was complete; the
// main button takes them all again (one a little after another, as a
// browser lets a page download several files).
const partsApart = 400;
function allPartsButton(count, parts) {
  const button = showing('button', { type: 'button', class: 'all-parts' }, m('links.allParts', { count, parts }));
  button.addEventListener('click', async () => {
    for (const link of dom.links.querySelectorAll('details.parts a.download-all')) {
      link.click();
      await new Promise((resolve) => setTimeout(resolve, partsApart));
    }
  });
  return button;
}
