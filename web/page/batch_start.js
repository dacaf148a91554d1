// A batch's start: the button and Cancel. A click locks what is chosen
// (batch_lock.js) until the batch ends, opens the picker its way of saving
// needs, checks the data file and the ROMs, takes each row's name, asks
// once about DOLs already in a chosen folder, and runs the batch
// (batch.js) into its delivery (deliveries.js), drawing it as it goes.
import { dolMakerCalls, handOver } from '../shared/dol_maker_contract.js';
import * as names from '../shared/dol_names.js';
import { problem } from '../shared/problems.js';
import * as zipPlan from '../shared/zip_plan.js';
import * as batches from './batch.js';
import { cancel, lock, lockAlso, locked, unlock, unlocked } from './batch_lock.js';
import * as batchView from './batch_view.js';
import { chosenRows, ready as rowsReady, showMadeFacts } from './chosen.js';
import { dataFile, segmentsOf } from './data_file.js';
import * as deliveries from './deliveries.js';
import { downloads } from './downloads.js';
import { removeLeftovers, wholeDolsIn } from './folder_check.js';
import { message as m, text } from './language.js';
import { forget, keepParts } from './last_batch.js';
import { askForDataFile, deliveryChosen, dom, say, saying } from './page_view.js';
import * as rowsView from './rows_view.js';
import { asUnfinished } from './unfinished_zip.js';
import { zipper } from './zip_client.js';

export const batchUnderWay = m('batch.underWay');

const pickers = {
  links: () => Promise.resolve(null),
  folder: () => window.showDirectoryPicker({ id: 'brevanta-dols', mode: 'readwrite' }),
  'zip-file': () => window.showSaveFilePicker({ suggestedName: 'brevanta-dols.zip',
    types: [{ description: text(m('delivery.zipKind')), accept: { 'application/zip': ['.zip'] } }] }),
};

// The jobs of the rows, each with the name taken at the click; a file
// that is no ROM the page can use stays refused, apart from the failures
// and not counted among them; a row whose patch or name is refused here is
// failed at once, a file chosen twice skipped. Gives { jobs, failed,
// skipped, refused }.
function jobsOf(rows, current) {
  const jobs = [];
  let failed = 0;
  let skipped = 0;
  let refused = 0;
  const taken = new Set();
  for (const row of rows) {
    if (row.problem) {
      refused += 1;
      continue;
    }
    if (row.twice) {
      rowsView.showSkipped(row.shown, row.twice);
      skipped += 1;
      continue;
    }
    const name = row.shown.nameInput.value.trim();
    row.shown.nameInput.value = name; // the name shown is the name saved
    const refusal = row.patchRefused ?? names.nameProblem(name)
      ?? (taken.has(names.sameNameKey(name)) ? problem('name-taken', { name }) : null);
    if (refusal) {
      rowsView.showFailed(row.shown, [refusal]);
      failed += 1;
    } else {
      taken.add(names.sameNameKey(name));
      jobs.push({ row, name, rom: row.rom, romSize: row.romSize, dataFile: current.id, position: jobs.length });
    }
  }
  return { jobs, failed, skipped, refused };
}

// `workers`: { makers, zipWorkers, channels, makersAtFirst }, the page's.
export function startBatches(workers) {
  const { makers, zipWorkers, makersAtFirst } = workers;
  const links = downloads(workers);
  let presses = 0;

  // A folder's files of the jobs' names: whole DOLs kept or replaced as the
  // person answers, any other replaced unasked. Gives the jobs to make.
  async function intoFolder(folder, jobs, current, counts) {
    await removeLeftovers(folder);
    const isWhole = (job, file) => batches.callFor(makers, job.rom, dolMakerCalls.dolInFolder,
      { dataFile: current.id, rom: job.rom, file }).then((answer) => answer.whole);
    const present = await wholeDolsIn(folder, jobs, isWhole);
    if (present.length === 0 || await batchView.askReplaceOrSkip(present.map((job) => job.name)) === 'replace') return jobs;
    for (const job of present) rowsView.showSkipped(job.row.shown, m('row.kept', { name: job.name }));
    counts.skipped += present.length;
    const kept = jobs.filter((job) => !present.includes(job));
    kept.forEach((job, position) => { job.position = position; });
    return kept;
  }

  // The batch of what is chosen now; `signal` aborts at Cancel, from the click on.
  async function createAll(choice, place, signal) {
    say('');
    await rowsReady();
    lockAlso(chosenRows().map((row) => row.shown));
    const current = dataFile();
    if (!current) {
      askForDataFile(m('dataFile.first'));
      return;
    }
    const { layout, facts, problem: plainlyNot } = await current.ready;
    if (plainlyNot) {
      askForDataFile(plainlyNot);
      return;
    }
    const rows = chosenRows();
    if (rows.length === 0) {
      say(m('roms.choose'), dom.chooseRoms);
      return;
    }
    let target;
    try {
      target = await place;
    } catch (error) {
      if (error.name === 'AbortError') return; // no folder or file was chosen: the last batch stays
      throw error;
    }
    makers.want(makersAtFirst);
    // Each archive's DOLs are made in one pass of its own, by the maker that the first of them goes to.
    makers.forgetBindings();

    forget(rows);
    const taken = jobsOf(rows, current);
    let { jobs } = taken;
    const counts = { made: 0, failed: taken.failed, skipped: taken.skipped, refused: taken.refused, cut: 0, replaced: 0,
      total: rows.length - taken.refused };
    if (choice === 'folder') jobs = await intoFolder(target, jobs, current, counts);

    const batch = batches.newBatch();
    const zips = zipper(zipWorkers, current.id, () => target);
    let delivery;
    let unfinished = null;
    if (choice === 'folder') delivery = deliveries.folder(target);
    else if (choice === 'zip-file') {
      await segmentsOf(current, workers);
      delivery = deliveries.zipFile(target, zips, batch);
      unfinished = await asUnfinished(target);
    } else if (jobs.length > 1) {
      const segments = await segmentsOf(current, workers);
      const room = (job) => zipPlan.dolRoom(layout, segments, job.romSize, job.name);
      zipPlan.planParts(jobs.map(room)).forEach((part, index) => { jobs[index].part = part; });
      delivery = deliveries.zipParts(jobs, zips, batch, (part) => links.offerPart(delivery, part));
      keepParts(delivery);
    } else {
      delivery = deliveries.single();
    }

    // What the data file is, in the details of each DOL made.
    const versions = facts.headerRead ? [m('row.versions', facts.versions)] : [];
    batchView.progress(counts);
    batchView.running(true);
    batchView.showProgressInView();
    const onMade = (job, made) => {
      // An archive's entry, read once for its DOL, tells what it is only now.
      if (made.facts) showMadeFacts(job.row, made.facts);
      rowsView.showMade(job.row.shown, { name: job.name, lines: versions, layout, romInArea: made.romInArea,
        cut: made.cut, onDownload: (link, event) => links.downloadDol(job, link, event) });
      counts.made += 1;
      if (made.cut) counts.cut += 1;
      if (job.replacing) counts.replaced += 1;
      batchView.progress(counts);
    };
    const onFailed = (job, told) => {
      rowsView.showFailed(job.row.shown, [told]);
      counts.failed += 1;
      batchView.progress(counts);
    };
    let outcome;
    try {
      const made = batches.run({ jobs, delivery, makers, dataFile: current.id, batch, signal, onMade, onFailed });
      outcome = await (delivery.as === handOver.entry ? workers.channels.use(made) : made);
    } finally {
      batchView.running(false);
      if (unfinished) await (outcome?.summary ? unfinished.finish() : unfinished.giveUp());
    }
    // What was said of the batch under way is over with it.
    if (saying(batchUnderWay)) say('');
    batchView.batchEnded(outcome, counts);
  }

  dom.cancel.addEventListener('click', cancel);

  // Leaving while a batch runs loses what it has not delivered yet: the browser asks first.
  window.addEventListener('beforeunload', (event) => {
    if (!locked()) return;
    event.preventDefault();
    event.returnValue = '';
  });

  let pressing = false;
  let stopping = false; // Cancel was pressed, and the batch is winding down
  dom.cancel.addEventListener('click', () => { stopping = pressing; });
  dom.create.addEventListener('click', async () => {
    if (pressing) {
      if (!stopping) return;
      // A press right after Cancel is taken once the batch has stopped; a
      // way of saving that opens a picker needs the press itself, so that
      // one is told to press again.
      if (deliveryChosen() !== 'links') {
        say(m('batch.stillStopping'));
        return;
      }
      stopping = false;
      await unlocked();
      while (pressing) await new Promise((resolve) => setTimeout(resolve));
      dom.create.click();
      return;
    }
    pressing = true;
    stopping = false;
    const choice = deliveryChosen();
    // From the click on, the batch keeps what is chosen: files chosen or
    // dropped meanwhile (while the picker or a question waits) are not
    // taken, and no row changes.
    const signal = lock(chosenRows().map((row) => row.shown));
    try {
      // A picker needs the click itself, so it opens before anything is awaited.
      const place = pickers[choice]();
      place.catch(() => {});
      await createAll(choice, place, signal);
    } catch (error) {
      say(m('page.wrong', { reason: { problem: error } }));
    } finally {
      unlock();
      presses += 1;
      batchView.pressed(presses);
      pressing = false;
    }
  });
}
