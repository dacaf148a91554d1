// The page: what is chosen (the data file and the ROMs), the inputs, the
// drop, the button and Cancel. It has the workers and the batch engine do
// the work and the view draw, and holds the chosen files, never their bytes.

import * as names from '../shared/dol_names.js';
import * as romFiles from '../shared/rom_files.js';
import * as zipPlan from '../shared/zip_plan.js';
import * as batches from './batch.js';
import * as deliveries from './deliveries.js';
import { isWholeDol, removeLeftovers } from './folder_check.js';
import { asUnfinished } from './unfinished_zip.js';
import * as view from './view.js';
import * as workers from './worker_pool.js';
import { zipper } from './zip_client.js';

export function startPage() {
  const { dom } = view;

  // Rows are made this many at a time, so that a thousand ROMs keep the page responsive.
  const rowsAtOnce = 100;
  // Zips looked into at once, so that their reads overlap.
  const inspectionsAtOnce = 4;
  // Names looked up in the folder at once, before a batch into it.
  const namesLookedUpAtOnce = 16;
  // One maker for each core the browser reports, up to 8: with more, a
  // folder fills no sooner and each one takes memory of its own.
  const makerCount = Math.min(8, Math.max(1, navigator.hardwareConcurrency || 2));
  // A Blob's URL is let go this long after its download began: the browser has the Blob by then.
  const downloadUrlLife = 60_000;

  const makers = workers.pool('make', { size: makerCount, kept: 1 });
  const zipWorkers = workers.pool('zip', { size: 1, kept: 0 });

  document.querySelector('label[for=roms]').textContent = `ROM files (${romFiles.romKindsText})`;
  view.showDeliveries();

  // ---- what is chosen ----

  // Every choice of files makes a new generation: what is learnt about an
  // older one comes too late and is dropped.
  let generation = 0;
  // { file, id, checked: the problem or null, ready: the DOLs' layout, segments: see segmentsOf }
  let dataFile = null;
  let dataFiles = 0;
  let rows = []; // one for each ROM file chosen, in order
  let rowsReady = Promise.resolve(); // rows made, zips looked into and names given
  let lastParts = null; // the zip parts of the last batch, for their links
  let running = null; // the batch under way: { controller }
  let batchDone = Promise.resolve(); // resolved once no batch runs

  const anyShown = () => rows.some((row) => view.isShown(row.shown));

  // The outcomes and zip links of the last batch go: they were made from other files.
  function forgetBatch() {
    batches.forgetAll();
    for (const part of lastParts?.parts ?? []) if (part.url) URL.revokeObjectURL(part.url);
    lastParts = null;
    view.clearLinks();
    view.hideProgress();
    rows.forEach((row) => view.clearRow(row.shown));
  }

  function setDataFile(file) {
    generation += 1;
    view.dataFileTaken();
    view.say('');
    // What was made from the data file before can not be made again from this one.
    if (anyShown()) {
      forgetBatch();
      view.say('The data file changed: press the button to make the DOLs with this one.');
    }
    dataFiles += 1;
    const id = dataFiles;
    const bytes = file ? file.arrayBuffer() : Promise.resolve(null);
    // Every maker holds the data file, each one's copy sent once it is read.
    const ready = bytes.then((read) => makers.hold('data', { bytes: read, dataFile: id })).then((answer) => answer.layout);
    ready.catch(() => {});
    if (!file) {
      dataFile = null;
      return;
    }
    const checked = file.slice(0, romFiles.dataFileProbeSize).arrayBuffer()
      .then((start) => romFiles.dataFileProblem(file.name, new Uint8Array(start)), () => null);
    dataFile = { file, id, checked, ready, segments: null };
    const current = dataFile;
    checked.then((problem) => {
      if (problem && dataFile === current) view.askForDataFile(problem);
    });
    makers.want();
    readLoneRomAhead();
  }

  // A lone ROM is read as soon as it and the data file are chosen, by the
  // maker that its DOL goes to, so that the click only makes the DOL.
  function readLoneRomAhead() {
    const current = generation;
    const data = dataFile;
    Promise.all([rowsReady, data?.ready]).then(() => {
      const [row] = rows;
      if (generation !== current || !data || rows.length !== 1 || row.problem) return null;
      return makers.callFirst('readAhead', { dataFile: data.id, rom: row.rom });
    }).catch(() => {});
  }

  // The data file's segments, deflated once by a maker for every zip of its
  // DOLs, held by the zip worker; gives their deflated sizes.
  function segmentsOf(current) {
    current.segments ??= current.ready
      .then(() => makers.call('segments', { dataFile: current.id }))
      .then(async (pieces) => {
        await zipWorkers.hold('segments', { dataFile: current.id, ...pieces });
        return Object.fromEntries(Object.entries(pieces).map(([name, bytes]) => [name, bytes.byteLength]));
      });
    return current.segments;
  }

  // The ROM's name turned into a DOL's that every file system and browser
  // takes, made unique with " (2)", " (3)"…, for each row whose name was not
  // typed. A file that the page refuses, or that was chosen twice, gets none.
  function giveNames() {
    const taken = new Set(rows.filter((row) => row.typed).map((row) => names.sameNameKey(row.shown.nameInput.value.trim())));
    for (const row of rows) {
      const refusal = row.problem ?? row.twice;
      if (refusal) {
        view.refuse(row.shown, refusal);
        continue;
      }
      if (row.typed) continue;
      const romName = row.romName ?? row.file.name;
      let name = names.dolNameFor(romName);
      for (let n = 2; taken.has(names.sameNameKey(name)); n += 1) name = names.dolNameFor(romName, ` (${n})`);
      taken.add(names.sameNameKey(name));
      view.name(row.shown, name);
    }
  }

  // A DOL is saved under the name it was made with: a row whose name is
  // changed afterwards is taken back, so that no other name is shown.
  function renamed(row) {
    row.typed = true;
    if (!view.isShown(row.shown) || running) return;
    batches.forget(row);
    view.clearRow(row.shown);
    view.say(`The DOL of ${row.file.name} has a new name: press the button to make it under that name.`);
  }

  // A zip's ROM names the DOL: a few zips are looked into at once, and a zip
  // that can not be read fails its own row alone.
  async function inspectZips(current) {
    const zips = rows.filter((row) => !row.problem && romFiles.kindOf(row.file.name) === 'zip');
    let next = 0;
    const inspector = async () => {
      for (let row = zips[next]; row; row = zips[next]) {
        next += 1;
        const found = await makers.call('inspect', { rom: row.rom }).catch((error) => ({ problem: error.message }));
        if (generation !== current) return;
        row.romName = found.romName ?? null;
        row.rom.size = row.file.size;
        row.romSize = found.romSize ?? row.file.size;
        row.problem = found.problem ?? (row.romSize === 0 ? romFiles.emptyRomProblem(`${row.file.name}: ${row.romName}`) : null);
      }
    };
    await Promise.all(Array.from({ length: inspectionsAtOnce }, inspector));
  }

  // The same file chosen twice (as two drops of one folder may give it) is made once.
  const fileKey = (file) => `${file.name}\0${file.size}\0${file.lastModified}`;

  function setRoms(files) {
    generation += 1;
    const current = generation;
    const firstRows = new Map();
    forgetBatch();
    view.say('');
    workers.forgetFiles();
    rows = [];
    rowsReady = (async () => {
      for (let at = 0; at < files.length || at === 0; at += rowsAtOnce) {
        if (at > 0) {
          await new Promise((resolve) => setTimeout(resolve));
          if (generation !== current) return;
        }
        const slice = files.slice(at, at + rowsAtOnce).map((file, index) => {
          const row = { file, romName: romFiles.kindOf(file.name) === 'zip' ? null : file.name, romSize: file.size,
            problem: romFiles.romProblem(file.name, file.size), typed: false, twice: null,
            rom: { file: workers.shareFile(file), name: file.name, size: file.size } };
          const first = firstRows.get(fileKey(file));
          if (first === undefined) firstRows.set(fileKey(file), at + index);
          else row.twice = `${file.name} is chosen twice: its DOL is made once, from ROM ${first + 1}.`;
          row.shown = view.row(file.name, at + index, () => renamed(row));
          return row;
        });
        rows.push(...slice);
        view.showRows(slice.map((row) => row.shown), { first: at === 0, count: files.length });
      }
      await inspectZips(current);
      if (generation === current) giveNames();
    })();
    readLoneRomAhead();
    rowsReady.then(() => surveyRows(current)).catch(() => {});
    rowsReady.catch((error) => view.say(`Something went wrong: ${error.message}`));
  }

  // What each ROM is, found two at a time in the background from all of its
  // bytes, and held back while a batch runs.
  async function surveyRows(current) {
    const waiting = rows.filter((row) => !row.problem && !row.twice);
    let next = 0;
    const surveyor = async () => {
      while (next < waiting.length && generation === current) {
        while (running) await batchDone;
        const row = waiting[next];
        next += 1;
        const facts = await makers.call('survey', { rom: row.rom, romSize: row.romSize })
          .catch((error) => ({ problem: error.name === 'ChangedError' ? error.message
            : `${row.file.name} could not be read: ${error.message}` }));
        if (generation === current) view.showFacts(row.shown, facts);
      }
    };
    await Promise.all([surveyor(), surveyor()]);
  }

  // Files as an input holds them.
  function fileList(files) {
    const transfer = new DataTransfer();
    files.forEach((file) => transfer.items.add(file));
    return transfer.files;
  }

  const batchUnderWayText = 'The DOLs are being made: wait for them, or cancel, before choosing other files.';

  // Files set on an input during a batch are not taken: the batch keeps its own.
  function choseDuringBatch(input, files) {
    input.files = fileList(files);
    view.say(batchUnderWayText);
  }

  dom.dataFile.addEventListener('change', () => {
    if (running) choseDuringBatch(dom.dataFile, dataFile ? [dataFile.file] : []);
    else setDataFile(dom.dataFile.files[0] ?? null);
  });
  dom.roms.addEventListener('change', () => {
    if (running) choseDuringBatch(dom.roms, rows.map((row) => row.file));
    else setRoms([...dom.roms.files]);
  });

  // Dropped files: brevanta.bin is the data file, every other file a ROM.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    if (running) {
      view.say(batchUnderWayText);
      return;
    }
    const dropped = [...event.dataTransfer.files];
    const dataFileNames = dropped.filter((file) => romFiles.isDataFileName(file.name));
    const data = dataFileNames.length === 1 ? dataFileNames[0] : null;
    const roms = dropped.filter((file) => !dataFileNames.includes(file));
    if (data) {
      dom.dataFile.files = fileList([data]);
      setDataFile(data);
    }
    if (roms.length > 0) {
      dom.roms.files = fileList(roms);
      setRoms(roms);
    }
    if (dataFileNames.length > 1) {
      view.askForDataFile(`${dataFileNames.map((file) => file.name).join(' and ')} were dropped together: drop or choose just one of them as the data file.`);
    }
  });

  // A browser that keeps the chosen files across a reload (Firefox) has them in the inputs already.
  if (dom.dataFile.files.length > 0) setDataFile(dom.dataFile.files[0]);
  if (dom.roms.files.length > 0) setRoms([...dom.roms.files]);

  // ---- downloads of a DOL or a zip part made before ----

  function blobUrl(blob) {
    const url = URL.createObjectURL(blob);
    setTimeout(() => URL.revokeObjectURL(url), downloadUrlLife);
    return url;
  }

  // A DOL still held is offered at once; any other is made again first,
  // unless other files are chosen meanwhile. A second click meanwhile makes nothing more.
  function downloadDol(job, link, event) {
    const held = batches.heldDol(job.row);
    if (held) {
      link.href = blobUrl(new Blob([held], { type: 'application/octet-stream' }));
      return;
    }
    event.preventDefault();
    if (job.remaking) return;
    job.remaking = true;
    const current = generation;
    batches.makeOne({ job, makers, dataFile: job.dataFile })
      .then(() => {
        if (generation !== current) throw new Error('other files were chosen meanwhile');
        link.click();
      })
      .catch((error) => view.say(`${job.name} could not be made again: ${error.message}`))
      .finally(() => { job.remaking = false; });
  }

  function downloadPart(parts, part, link, event) {
    if (part.url) {
      link.href = part.url;
      return;
    }
    // Handed over long ago and no longer held: made again, DOL by DOL.
    event.preventDefault();
    if (part.remaking) return;
    part.remaking = true;
    const current = generation;
    const madeWith = part.jobs[0].dataFile;
    const zips = zipper(zipWorkers, madeWith);
    (dataFile?.id === madeWith ? segmentsOf(dataFile) : Promise.reject(new Error('another data file was chosen')))
      .then(() => batches.remakePart({ jobs: part.jobs, makers, dataFile: madeWith, zips }))
      .then((blob) => {
        if (generation !== current || lastParts !== parts) throw new Error('other files were chosen meanwhile');
        parts.hold(part, blob);
        link.click();
      })
      .catch((error) => view.say(`Part ${part.number} could not be made again: ${error.message}`))
      .finally(() => { part.remaking = false; });
  }

  // A part is handed to the browser's download as soon as it is complete; a lone zip is only offered.
  function offerPart(parts, part) {
    if (!deliveries.offersZip(part)) return;
    const link = view.partLink(part, (clicked, event) => downloadPart(parts, part, clicked, event));
    link.href = part.url ?? '#';
    if (part.count > 1 && !part.handedOver) {
      part.handedOver = true;
      link.click();
    }
  }

  // ---- a batch ----

  const fileIn = (folder, name) => folder.getFileHandle(name).then((handle) => handle.getFile(), () => null);

  // The jobs of the rows, each with the name taken at the click; a row
  // refused here is failed at once, a file chosen twice skipped. Gives
  // { jobs, failed, skipped }.
  function jobsOf(current) {
    const jobs = [];
    let failed = 0;
    let skipped = 0;
    const taken = new Set();
    for (const row of rows) {
      if (row.twice) {
        view.showSkipped(row.shown, row.twice);
        skipped += 1;
        continue;
      }
      const name = row.shown.nameInput.value.trim();
      row.shown.nameInput.value = name; // the name shown is the name saved
      // An empty name goes to the tool, which has a line of its own for it.
      const refusal = row.problem
        ?? (name !== '' ? names.nameProblem(name) : null)
        ?? (name !== '' && taken.has(names.sameNameKey(name))
          ? `${name} is the name of another DOL above; give each DOL a name of its own.` : null);
      if (refusal) {
        view.showFailed(row.shown, [refusal]);
        failed += 1;
      } else {
        taken.add(names.sameNameKey(name));
        jobs.push({ row, name, rom: row.rom, romSize: row.romSize, dataFile: current.id, position: jobs.length });
      }
    }
    return { jobs, failed, skipped };
  }

  async function createAll(choice, place) {
    view.say('');
    await rowsReady;
    if (!dataFile) {
      view.askForDataFile('Choose the data file brevanta.bin first: it comes with the emulator.');
      return;
    }
    const current = dataFile;
    const problem = await current.checked;
    if (problem) {
      view.askForDataFile(problem);
      return;
    }
    if (rows.length === 0) {
      view.say('Choose one or more ROM files.', dom.roms);
      return;
    }
    let target;
    try {
      target = await place;
    } catch (error) {
      if (error.name === 'AbortError') return; // no folder or file was chosen: the last batch stays
      throw error;
    }
    const layout = await current.ready;
    makers.want();

    forgetBatch();
    const counts = { made: 0, failed: 0, skipped: 0, cut: 0, replaced: 0, total: rows.length };
    const refused = jobsOf(current);
    let { jobs } = refused;
    counts.failed = refused.failed;
    counts.skipped = refused.skipped;

    if (choice === 'folder') {
      await removeLeftovers(target);
      // Only a whole DOL of its ROM is asked about; any other file of its name is replaced.
      const present = [];
      const whole = (job, file) => isWholeDol(file, { file: job.row.file, size: job.romSize }, current.file, layout)
        .catch(() => false);
      for (let at = 0; at < jobs.length; at += namesLookedUpAtOnce) {
        const slice = jobs.slice(at, at + namesLookedUpAtOnce);
        await Promise.all(slice.map(async (job) => {
          const file = job.name !== '' ? await fileIn(target, job.name) : null;
          if (!file) return;
          if (await whole(job, file)) present.push(job);
          else job.replacing = true;
        }));
      }
      present.sort((a, b) => a.position - b.position);
      if (present.length > 0 && await view.askReplaceOrSkip(present.map((job) => job.name)) === 'skip') {
        for (const job of present) view.showSkipped(job.row.shown, `${job.name} is already in the folder; it was kept.`);
        counts.skipped += present.length;
        jobs = jobs.filter((job) => !present.includes(job));
        jobs.forEach((job, position) => { job.position = position; });
      }
    }

    const batch = batches.newBatch();
    const zips = zipper(zipWorkers, current.id, () => target);
    let delivery;
    let unfinished = null;
    if (choice === 'folder') delivery = deliveries.folder(target);
    else if (choice === 'zip-file') {
      await segmentsOf(current);
      delivery = deliveries.zipFile(target, zips, batch);
      unfinished = await asUnfinished(target);
    } else if (jobs.length > 1) {
      const segments = await segmentsOf(current);
      const room = (job) => zipPlan.dolRoom(layout, segments, job.romSize, job.name);
      zipPlan.planParts(jobs.map(room)).forEach((part, index) => { jobs[index].part = part; });
      delivery = deliveries.zipParts(jobs, zips, batch, (part) => offerPart(delivery, part));
      lastParts = delivery;
    } else {
      delivery = deliveries.single();
    }

    view.progress(counts);
    view.showProgressInView();
    let batchEnds;
    batchDone = new Promise((resolve) => { batchEnds = resolve; });
    running = { controller: new AbortController() };
    view.busy(true, rows.map((row) => row.shown));
    const onMade = (job, made) => {
      view.showMade(job.row.shown, { name: job.name, lines: made.lines, layout, romInArea: made.romInArea,
        cut: made.cut, onDownload: (link, event) => downloadDol(job, link, event) });
      counts.made += 1;
      if (made.cut) counts.cut += 1;
      if (job.replacing) counts.replaced += 1;
      view.progress(counts);
    };
    const onFailed = (job, lines) => {
      view.showFailed(job.row.shown, lines);
      counts.failed += 1;
      view.progress(counts);
    };
    let outcome;
    try {
      outcome = await batches.run({ jobs, delivery, makers, dataFile: current.id,
        signal: running.controller.signal, onMade, onFailed });
    } finally {
      running = null;
      batchEnds();
      view.busy(false, rows.map((row) => row.shown));
      if (unfinished) await (outcome?.summary ? unfinished.finish() : unfinished.giveUp());
    }
    // What was said of the batch under way is over with it.
    if (dom.message.textContent === batchUnderWayText) view.say('');
    view.batchEnded(outcome, counts, current.file.name);
  }

  dom.cancel.addEventListener('click', () => running?.controller.abort());

  // Leaving while a batch runs loses what it has not delivered yet: the browser asks first.
  window.addEventListener('beforeunload', (event) => {
    if (!running) return;
    event.preventDefault();
    event.returnValue = '';
  });

  const pickers = {
    links: () => Promise.resolve(null),
    folder: () => window.showDirectoryPicker({ id: 'brevanta-dols', mode: 'readwrite' }),
    'zip-file': () => window.showSaveFilePicker({ suggestedName: 'brevanta-dols.zip',
      types: [{ description: 'Zip archive', accept: { 'application/zip': ['.zip'] } }] }),
  };

  let pressing = false;
  let presses = 0;
  dom.create.addEventListener('click', async () => {
    if (pressing) return;
    pressing = true;
    const choice = document.querySelector('input[name=delivery]:checked')?.value ?? 'links';
    try {
      // A picker needs the click itself, so it opens before anything is awaited.
      const place = pickers[choice]();
      place.catch(() => {});
      await createAll(choice, place);
    } catch (error) {
      view.say(`Something went wrong: ${error.message}`);
    } finally {
      presses += 1;
      view.pressed(presses);
      pressing = false;
    }
  });
}
