// The page: what is chosen (the data file and the ROMs), the inputs, the
// drop, the button and Cancel. It has the workers and the batch engine do
// the work and the view draw, and holds the chosen files, never their bytes.

import { dolMakerCalls, handOver } from '../shared/dol_maker_contract.js';
import * as names from '../shared/dol_names.js';
import { pairPatches } from '../shared/patch_pairs.js';
import { codes, fail, isChange } from '../shared/problems.js';
import * as romFiles from '../shared/rom_files.js';
import * as zipPlan from '../shared/zip_plan.js';
import { archiveItems } from './archive_rows.js';
import * as batches from './batch.js';
import * as deliveries from './deliveries.js';
import { message as m, show, text } from './language.js';
import { isWholeDol, removeLeftovers } from './folder_check.js';
import { asUnfinished } from './unfinished_zip.js';
import * as view from './view.js';
import { pageProblem } from './wording.js';
import * as workers from './worker_pool.js';
import { zipLink, zipper } from './zip_client.js';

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
  // Makers started before a batch, half of those reported (WebKit reports 4
  // on 2 cores); more are started as it runs while they pay (batch.js).
  const makersAtFirst = Math.min(makerCount, Math.max(2, Math.ceil(makerCount / 2)));
  // A Blob's URL is let go this long after its download began: the browser has the Blob by then.
  const downloadUrlLife = 60_000;

  const channels = zipLink();
  const makers = workers.pool('make', { size: makerCount, kept: 1, onStart: channels.makerStarted });
  // The zip worker holds the zips being made: it is ended as idle only while no batch bound for a zip runs.
  const zipWorkers = workers.pool('zip', { size: 1, kept: 0, busy: channels.busy, onStart: channels.zipWorkerStarted });

  const romKinds = m('roms.kinds', { extensions: { list: romFiles.romExtensions, join: 'list.files' } });
  show(document.querySelector('label[for=roms]'), m('roms.label', { kinds: romKinds }));
  view.showDeliveries();

  // ---- what is chosen ----

  // Every choice of files makes a new generation: what is learnt about an
  // older one comes too late and is dropped.
  let generation = 0;
  // { file, id, checked: the problem or null, ready: the DOLs' layout }
  let dataFile = null;
  let dataFiles = 0;
  let rows = []; // one for each ROM file chosen, and each ROM of an archive, in order
  let patches = []; // { name, group, label, patch }: the patch files chosen, then those in archives
  let patchChoices = 0; // the patch selects made, each one's id its own
  let rowsReady = Promise.resolve(); // rows made, zips looked into and names given
  let lastParts = null; // the zip parts of the last batch, for their links
  let running = null; // the batch under way, from its click on: { controller }
  let batchDone = Promise.resolve(); // resolved once no batch runs

  const anyShown = () => rows.some((row) => view.isShown(row.shown));

  function dropZipLinks() {
    for (const part of lastParts?.parts ?? []) if (part.url) URL.revokeObjectURL(part.url);
    lastParts = null;
    view.clearLinks();
  }

  // The outcomes and zip links of the last batch go: they were made from other files.
  function forgetBatch() {
    batches.forgetAll();
    dropZipLinks();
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
      view.say(m('dataFile.changed'));
    }
    dataFiles += 1;
    const id = dataFiles;
    const bytes = file ? file.arrayBuffer() : Promise.resolve(null);
    // Every maker holds the data file, each one's copy sent once it is read;
    // a file chosen before another is read too late and is not sent.
    const ready = bytes.then((read) => (id === dataFiles ? makers.hold(dolMakerCalls.data, { bytes: read, dataFile: id }) : { layout: null }))
      .then((answer) => answer.layout);
    ready.catch(() => {});
    if (!file) {
      dataFile = null;
      return;
    }
    const checked = file.slice(0, romFiles.dataFileProbeSize).arrayBuffer()
      .then((start) => romFiles.dataFileProblem(file.name, new Uint8Array(start)), () => null);
    dataFile = { file, id, checked, ready };
    const current = dataFile;
    checked.then((problem) => {
      if (problem && dataFile === current) view.askForDataFile(problem);
    });
    makers.want(makersAtFirst);
    readLoneRomAhead();
  }

  // A lone ROM is read as soon as it and the data file are chosen, by the
  // maker that its DOL goes to, so that the click only makes the DOL.
  function readLoneRomAhead() {
    const current = generation;
    const data = dataFile;
    Promise.all([rowsReady, data?.ready]).then(() => {
      const [row] = rows;
      // An archive's entry is read in the archive's pass, at the click.
      if (generation !== current || !data || rows.length !== 1 || row.problem || row.rom.entry) return null;
      return makers.callFirst(dolMakerCalls.readAhead, { dataFile: data.id, rom: row.rom });
    }).catch(() => {});
  }

  // The data file's segments, deflated once by a maker for every zip of its
  // DOLs, held by the zip worker; gives their deflated sizes.
  const segmentsOf = (current) => current.ready.then(() => channels.segments(makers, zipWorkers, current.id));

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
      view.name(row.shown, names.uniqueDolName(row.romName ?? row.file.name, taken));
    }
  }

  // Each ROM's patch as the pairing by name chooses it, and a choice of
  // them all where any patch is chosen; a patch named for no ROM is told.
  function pairRows() {
    const candidates = rows.filter((row) => !row.twice);
    const { choice, unpaired } = pairPatches(candidates.map((row) => ({ name: row.romName ?? row.file.name,
      group: row.group })), patches);
    view.unpairedPatches(unpaired.map((index) => patches[index].label));
    const labels = patches.map((patch) => patch.label);
    candidates.forEach((row, index) => {
      if (row.problem || patches.length === 0) return;
      setPatch(row, choice[index]);
      patchChoices += 1;
      view.patchChoice(row.shown, { labels, chosen: choice[index], rom: row.label, number: patchChoices,
        onChoose: (chosen) => rechosen(row, () => setPatch(row, chosen)) });
    });
  }

  // What a job hands the maker of its ROM: the patch chosen (none: no
  // patch), and `plain: false` once making the dump plain is turned off.
  function setPatch(row, index) {
    row.rom = { ...row.rom, patch: index === null ? null : patches[index].patch };
    if (index === null) delete row.rom.patch;
    row.patchRefused = null;
  }
  function setPlain(row, plain) {
    row.rom = { ...row.rom, plain };
    if (plain) delete row.rom.plain;
  }

  // A row's patch or plainness chosen anew: its DOL, if made, is taken
  // back, as a new name takes it, and what the ROM now is surveyed again.
  function rechosen(row, choose) {
    if (running) return;
    choose();
    if (view.isShown(row.shown)) takeBack(row, m('row.rechosen', { rom: row.label }));
    surveyRow(row, generation).catch(() => {});
  }

  // A row's DOL taken back: with it go the batch's zip links, whose zip holds that DOL as it was.
  function takeBack(row, said) {
    batches.forget(row);
    view.clearRow(row.shown);
    if (lastParts) dropZipLinks();
    view.say(said);
  }

  // A DOL is saved under the name it was made with: a row whose name is
  // changed afterwards is taken back, so that no other name is shown.
  function renamed(row) {
    row.typed = true;
    if (!view.isShown(row.shown) || running) return;
    takeBack(row, m('row.renamed', { rom: row.file.name }));
  }

  // A zip's ROM names the DOL: a few zips are looked into at once, and a zip
  // that can not be read fails its own row alone.
  async function inspectZips(current) {
    const zips = rows.filter((row) => !row.problem && romFiles.kindOf(row.file.name) === 'zip');
    let next = 0;
    const inspector = async () => {
      for (let row = zips[next]; row; row = zips[next]) {
        next += 1;
        const found = await makers.call(dolMakerCalls.inspect, { rom: row.rom })
          .catch((error) => ({ problem: error.problem ?? error.message }));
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

  // What each chosen file makes rows of ({ file, label, romName, romSize,
  // group, rom, problem, twice }): itself, or each ROM of an archive, the
  // archives listed a few at once; their patches join those chosen.
  async function itemsOf(files, current) {
    const seen = new Set();
    const items = files.map((file) => {
      const twice = seen.has(fileKey(file));
      seen.add(fileKey(file));
      return { file, label: file.name, romName: romFiles.kindOf(file.name) === 'zip' ? null : file.name,
        romSize: file.size, group: null, problem: romFiles.romProblem(file.name, file.size), twice,
        rom: { file: workers.shareFile(file), name: file.name, size: file.size } };
    });
    const archives = items.filter((item) => !item.twice && !item.problem && romFiles.isArchive(item.file.name));
    let next = 0;
    const lister = async () => {
      for (let item = archives[next]; item && generation === current; item = archives[next]) {
        next += 1;
        item.listed = await archiveItems(makers, item.file, item.rom.file);
      }
    };
    await Promise.all(Array.from({ length: inspectionsAtOnce }, lister));
    if (generation !== current) return [];
    patches.push(...items.flatMap((item) => item.listed?.patches ?? []));
    return items.flatMap((item) => item.listed?.items ?? [item]);
  }

  function setRoms(files) {
    generation += 1;
    const current = generation;
    const firstRows = new Map();
    forgetBatch();
    view.say('');
    workers.forgetFiles();
    rows = [];
    const isPatch = (file) => romFiles.kindOf(file.name) === 'patch';
    patches = files.filter(isPatch).map((file) => ({ name: file.name, group: null, label: file.name,
      patch: { file: workers.shareFile(file), name: file.name, size: file.size } }));
    view.unpairedPatches([]);
    rowsReady = (async () => {
      const items = await itemsOf(files.filter((file) => !isPatch(file)), current);
      if (generation !== current) return;
      for (let at = 0; at < items.length || at === 0; at += rowsAtOnce) {
        if (at > 0) {
          await new Promise((resolve) => setTimeout(resolve));
          if (generation !== current) return;
        }
        const slice = items.slice(at, at + rowsAtOnce).map((item, index) => {
          const { twice, listed, ...held } = item;
          const row = { ...held, typed: false, twice: null, patchRefused: null, madePlain: null, surveys: 0 };
          const first = firstRows.get(fileKey(item.file));
          if (first === undefined) firstRows.set(fileKey(item.file), at + index);
          else if (twice) row.twice = pageProblem('chosen-twice', { file: item.file.name, number: first + 1 });
          row.shown = view.row(item.label, at + index, () => renamed(row));
          return row;
        });
        rows.push(...slice);
        view.showRows(slice.map((row) => row.shown), { first: at === 0, count: items.length });
      }
      await inspectZips(current);
      if (generation === current) {
        giveNames();
        pairRows();
      }
    })();
    readLoneRomAhead();
    rowsReady.then(() => surveyRows(current)).catch(() => {});
    rowsReady.catch((error) => view.say(m('page.wrong', { reason: { problem: error } })));
  }

  // What one ROM is, as the run would get it (made plain, patched), shown
  // on its row: only the last survey asked of a row is shown.
  async function surveyRow(row, current) {
    row.surveys += 1;
    const asked = row.surveys;
    const facts = await batches.callFor(makers, row.rom, dolMakerCalls.survey, { rom: row.rom, romSize: row.romSize })
      .then((answer) => answer.facts, (error) => ({
        problem: isChange(error.problem) || error.problem?.code?.startsWith('archive-') ? error.problem
          : pageProblem('file-unreadable', { file: row.file.name, reason: error.problem ?? error.message }),
      }));
    if (generation !== current || asked !== row.surveys) return;
    row.patchRefused = facts.patch?.problem ?? null;
    row.madePlain = facts.madePlain ?? null;
    view.showFacts(row.shown, facts, (plain) => rechosen(row, () => setPlain(row, plain)));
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
        await surveyRow(row, current);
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

  const batchUnderWayText = m('batch.underWay');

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
      view.askForDataFile(m('dataFile.droppedTogether', { files: { list: dataFileNames.map((file) => file.name), join: 'list.and' } }));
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
        if (generation !== current) throw fail(codes['files-chosen-meanwhile']);
        link.click();
      })
      .catch((error) => view.say(m('row.remakeFailed', { name: job.name, reason: { problem: error } })))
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
    channels.use((dataFile?.id === madeWith ? segmentsOf(dataFile) : Promise.reject(fail(codes['data-file-chosen-meanwhile'])))
      .then(() => batches.remakePart({ jobs: part.jobs, makers, dataFile: madeWith, zips })))
      .then((blob) => {
        if (generation !== current || lastParts !== parts) throw fail(codes['files-chosen-meanwhile']);
        parts.hold(part, blob);
        link.click();
      })
      .catch((error) => view.say(m('links.partRemakeFailed', { number: part.number, reason: { problem: error } })))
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

  // The ROM that a job's DOL holds, for folder_check.js: the file chosen as
  // it is, or else the size of the ROM the run gets, where it is known.
  function romOfDol({ row, romSize }) {
    const asIs = romFiles.kindOf(row.file.name) === 'rom' && !row.rom.patch && !row.madePlain;
    let size = romSize;
    if (row.rom.patch) size = null;
    else if (row.madePlain) size -= romFiles.copierHeaderSize;
    return { file: row.file, size, asIs };
  }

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
      const refusal = row.problem ?? row.patchRefused
        ?? (name !== '' ? names.nameProblem(name) : null)
        ?? (name !== '' && taken.has(names.sameNameKey(name))
          ? pageProblem('name-taken', { name }) : null);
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

  // `signal` aborts at Cancel, from the click on.
  async function createAll(choice, place, signal) {
    view.say('');
    await rowsReady;
    if (!dataFile) {
      view.askForDataFile(m('dataFile.first'));
      return;
    }
    const current = dataFile;
    const problem = await current.checked;
    if (problem) {
      view.askForDataFile(problem);
      return;
    }
    if (rows.length === 0) {
      view.say(m('roms.choose'), dom.roms);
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
    makers.want(makersAtFirst);
    // Each archive's DOLs are made in one pass of its own, by the maker that the first of them goes to.
    makers.forgetBindings();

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
      const whole = (job, file) => isWholeDol(file, romOfDol(job), current.file, layout).catch(() => false);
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
        for (const job of present) view.showSkipped(job.row.shown, m('row.kept', { name: job.name }));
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
      const made = batches.run({ jobs, delivery, makers, dataFile: current.id, batch, signal, onMade, onFailed });
      outcome = await (delivery.as === handOver.entry ? channels.use(made) : made);
    } finally {
      view.busy(false, rows.map((row) => row.shown));
      if (unfinished) await (outcome?.summary ? unfinished.finish() : unfinished.giveUp());
    }
    // What was said of the batch under way is over with it.
    if (dom.message.textContent === text(batchUnderWayText)) view.say('');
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
      types: [{ description: text(m('delivery.zipKind')), accept: { 'application/zip': ['.zip'] } }] }),
  };

  let pressing = false;
  let presses = 0;
  dom.create.addEventListener('click', async () => {
    if (pressing) return;
    pressing = true;
    const choice = document.querySelector('input[name=delivery]:checked')?.value ?? 'links';
    // From the click on, the batch keeps the files chosen: files chosen or
    // dropped meanwhile (while the picker or a question waits) are not taken.
    running = { controller: new AbortController() };
    let batchEnds;
    batchDone = new Promise((resolve) => { batchEnds = resolve; });
    try {
      // A picker needs the click itself, so it opens before anything is awaited.
      const place = pickers[choice]();
      place.catch(() => {});
      await createAll(choice, place, running.controller.signal);
    } catch (error) {
      view.say(m('page.wrong', { reason: { problem: error } }));
    } finally {
      running = null;
      batchEnds();
      presses += 1;
      view.pressed(presses);
      pressing = false;
    }
  });
}
