// What is chosen: a row for each ROM file and each ROM of an archive, in
// the order they were added, and the patches (chosen as files, or found in
// archives); each row's DOL name, patch and plainness, and what its ROM is
// (its survey, found in the background). Each choice of files adds to those
// chosen before; a row can be removed, and all of them cleared. A file
// already chosen is not added again. The page holds the chosen files, never
// their bytes. Clearing starts a new generation: what is learnt about an
// older one comes too late, and is dropped.
//
// A row is { file, path, label, romName, romSize, group, rom, problem,
// shown, typed, twice, patchIndex, patchByHand, patchRefused, madePlain,
// surveys, facts }: `rom` is what a maker is handed for it
// (dol_maker_contract.js), `shown` its drawn row, `path` the file's place in
// a folder chosen or dropped (its own name otherwise).
import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import * as names from '../shared/dol_names.js';
import { pairPatches } from '../shared/patch_pairs.js';
import { problem, problemOf } from '../shared/problems.js';
import * as batches from './batch.js';
import { locked, unlocked } from './batch_lock.js';
import { message as m } from './language.js';
import { dropResult, forget, takeBack } from './last_batch.js';
import { dom, say } from './page_view.js';
import { fileKey, itemsOf } from './row_items.js';
import * as rowsView from './rows_view.js';
import { forgetFile, forgetFiles } from './worker_pool.js';

// Rows are made this many at a time, so that a thousand ROMs keep the page responsive.
const rowsAtOnce = 100;
const surveysAtOnce = 2;

let generation = 0;
let rows = [];
let patches = []; // { name, kind, group, label, patch }: the patch files chosen, then those in archives
let leftOut = []; // the files chosen that are no ROM, archive or patch, told in one line
let files = []; // [{ file, path }], as chosen, each once: what the ROMs' input holds
let patchChoices = 0; // the patch selects made, each one's id its own
let rowsMade = 0; // the rows made, each one's id its own
let rowsReady = Promise.resolve(); // every addition's rows made, zips looked into and names given
let makers = null;

export const currentGeneration = () => generation;
export const chosenRows = () => rows;
export const chosenFiles = () => files.map((chosen) => chosen.file);
// Resolves once the rows of every file chosen so far are made and named.
export const ready = () => rowsReady;

// The DOL makers' pool, which lists, looks into and surveys what is chosen.
export function startChoosing(pool) {
  makers = pool;
}

// How many ROMs, patches and refused files the list holds, above it.
function showCount() {
  const refused = rows.filter((row) => row.problem).length;
  rowsView.showCount({ roms: rows.length - refused, patches: patches.length, refused });
}

// A typed name is checked as it is typed: the rule's sentence, or another
// row's name. Gives the problem, or null.
function nameProblemOf(row) {
  const name = row.shown.nameInput.value.trim();
  const told = names.nameProblem(name);
  if (told) return told;
  const key = names.sameNameKey(name);
  const other = rows.some((each) => each !== row && !each.problem && !each.twice
    && names.sameNameKey(each.shown.nameInput.value.trim()) === key);
  return other ? problem('name-taken', { name }) : null;
}
const told = (row) => Boolean(row.shown.nameProblem.dataset.told);
function checkName(row) {
  rowsView.nameChecked(row.shown, nameProblemOf(row));
}

// The ROM's name turned into a DOL's that every file system and browser
// takes, made unique with " (2)", " (3)"…, for each of `added` whose name
// was not typed; the names of the rows before are taken. A file that the
// page refuses, or that was chosen twice, gets none.
function giveNames(added) {
  const fresh = new Set(added);
  const taken = new Set(rows.filter((row) => !fresh.has(row) || row.typed)
    .map((row) => names.sameNameKey(row.shown.nameInput.value.trim())).filter(Boolean));
  for (const row of added) {
    const refusal = row.problem ?? row.twice;
    if (refusal) {
      rowsView.refuse(row.shown, refusal, { refused: Boolean(row.problem) });
      continue;
    }
    if (row.typed) continue;
    rowsView.name(row.shown, names.uniqueDolName(row.romName ?? row.file.name, taken));
  }
}

// What a maker is handed for a row: the patch chosen (none: no patch), and
// `plain: false` once making the dump plain is turned off.
function setPatch(row, index) {
  row.patchIndex = index;
  row.rom = { ...row.rom, patch: index === null ? null : patches[index].patch };
  if (index === null) delete row.rom.patch;
  row.patchRefused = null;
}
function setPlain(row, plain) {
  row.rom = { ...row.rom, plain };
  if (plain) delete row.rom.plain;
}

// A row's patch or plainness chosen anew: its DOL, if made, is taken back,
// as a new name takes it, and what the ROM now is surveyed again. Not while
// a batch holds the rows: gives whether the choice was taken.
function rechosen(row, choose) {
  if (locked()) return false;
  choose();
  if (rowsView.isShown(row.shown)) takeBack(row, m('row.rechosen', { rom: row.label }));
  surveyRow(row, generation).catch(() => {});
  return true;
}

// A DOL is saved under the name it was made with: a row whose name is
// changed afterwards is taken back, so that no other name is shown. The
// name is checked as it is typed, and so are the rows that shared it.
function renamed(row) {
  row.typed = true;
  checkName(row);
  // Only the rows told of a fault, or sharing the new name, can change: a library's thousand stay unchecked.
  const key = names.sameNameKey(row.shown.nameInput.value.trim());
  for (const other of rows) {
    if (other !== row && (told(other) || names.sameNameKey(other.shown.nameInput.value.trim()) === key)) checkName(other);
  }
  if (!rowsView.isShown(row.shown) || locked()) return;
  takeBack(row, m('row.renamed', { rom: row.label }));
}

// Each ROM's patch as the pairing by name chooses it (unless one was
// chosen by hand), and a choice of them all where any patch is chosen; a
// patch named for no ROM is told. A row whose patch the pairing changed is
// surveyed again, and its DOL, if made, taken back.
function pairRows() {
  const candidates = rows.filter((row) => !row.twice);
  const { choice, unpaired } = pairPatches(candidates.map((row) => ({ name: row.romName ?? row.file.name,
    group: row.group })), patches.map(({ name, kind, group }) => ({ name, kind, group })));
  rowsView.unpairedPatches(unpaired.map((index) => patches[index].label));
  const labels = patches.map((patch) => patch.label);
  candidates.forEach((row, index) => {
    if (row.problem || patches.length === 0) return;
    if (!row.patchByHand && (row.patchIndex ?? null) !== choice[index]) {
      const before = row.patchIndex;
      setPatch(row, choice[index]);
      if (before !== undefined) {
        if (rowsView.isShown(row.shown)) takeBack(row, m('row.rechosen', { rom: row.label }));
        if (row.surveys > 0) surveyRow(row, generation).catch(() => {});
      }
    }
    patchChoices += 1;
    rowsView.patchChoice(row.shown, { labels, chosen: row.patchIndex ?? null, rom: row.label, number: patchChoices,
      onChoose: (chosen) => rechosen(row, () => {
        row.patchByHand = true;
        setPatch(row, chosen);
      }) });
  });
}

// What one ROM is, as its DOL would get it (made plain, patched), shown on
// its row: only the last survey asked of a row is shown.
async function surveyRow(row, current) {
  row.surveys += 1;
  const asked = row.surveys;
  // An entry of a solid block is read once, for its DOL: its facts come then.
  if (row.rom.entry?.solid) {
    showRowFacts(row, { solid: true });
    return;
  }
  const facts = await batches.callFor(makers, row.rom, dolMakerCalls.survey, { rom: row.rom, romSize: row.romSize })
    .then((answer) => answer.facts, (error) => ({
      problem: error.problem ?? problem('file-unreadable', { file: row.file.name, reason: problemOf(error) }),
    }));
  if (generation !== current || asked !== row.surveys || !rows.includes(row)) return;
  showRowFacts(row, facts);
}

function showRowFacts(row, facts, show = rowsView.showFacts) {
  row.patchRefused = facts.patch?.problem ?? null;
  row.madePlain = facts.madePlain ?? null;
  show(row.shown, facts, (plain) => rechosen(row, () => setPlain(row, plain)));
}

// What a ROM is, as its DOL's making found it (an archive's entry, read once, for its DOL).
export function showMadeFacts(row, facts) {
  row.surveys += 1;
  showRowFacts(row, facts, rowsView.showFactsSoon);
}

// What each of `added` is, found a few at a time in the background from
// all of its bytes, and held back while a batch runs.
async function surveyRows(added, current) {
  const waiting = added.filter((row) => !row.problem && !row.twice && !row.facts);
  let next = 0;
  const surveyor = async () => {
    while (next < waiting.length && generation === current) {
      while (locked()) await unlocked();
      const row = waiting[next];
      next += 1;
      if (rows.includes(row)) await surveyRow(row, current);
    }
  };
  await Promise.all(Array.from({ length: surveysAtOnce }, surveyor));
}

// The rows of `chosen` ({ file, path }), made a slice at a time after those
// chosen before, and named once all are made; its patches join those
// chosen before, and the files that are none of these are told.
async function addRows(chosen, current) {
  const stale = () => generation !== current;
  const pathOf = new Map(chosen.map(({ file, path }) => [file, path]));
  const found = await itemsOf(chosen.map(({ file }) => file), makers, stale);
  if (!found) return;
  // A patch chosen as a file is shown by its place in a folder too.
  const pathByName = new Map(chosen.map(({ file, path }) => [file.name, path]));
  patches.push(...found.patches.map((patch) => (patch.group === null && pathByName.has(patch.name)
    ? { ...patch, label: pathByName.get(patch.name) } : patch)));
  leftOut.push(...found.leftOut);
  rowsView.leftOut(leftOut);
  const added = [];
  const firstRows = new Map();
  for (let at = 0; at < found.items.length; at += rowsAtOnce) {
    if (at > 0) {
      await new Promise((resolve) => setTimeout(resolve));
      if (stale()) return;
    }
    const slice = found.items.slice(at, at + rowsAtOnce).map((item) => {
      const { twice, listed, archive, ...held } = item;
      // A file of a folder is shown by its place in it; an archive's ROM after the archive's.
      const path = pathOf.get(item.file) ?? item.file.name;
      const label = item.label.startsWith(item.file.name) ? path + item.label.slice(item.file.name.length) : item.label;
      const row = { ...held, path, label, typed: false, twice: null, patchRefused: null, madePlain: null,
        surveys: 0, patchByHand: false };
      const first = firstRows.get(fileKey(item.file));
      if (first === undefined) firstRows.set(fileKey(item.file), row);
      else if (twice) row.twice = problem('chosen-twice', { file: item.file.name, number: rows.indexOf(first) + 1 });
      rowsMade += 1;
      row.shown = rowsView.row(label, rowsMade, { onRename: () => renamed(row), onRemove: () => removeRow(row) });
      if (row.problem) rowsView.refuse(row.shown, row.problem, { refused: true });
      else if (row.facts) rowsView.showFacts(row.shown, row.facts);
      rows.push(row);
      return row;
    });
    added.push(...slice);
    rowsView.showRows(slice.map((row) => row.shown), { count: rows.length });
    showCount();
  }
  if (stale()) return;
  giveNames(added.filter((row) => rows.includes(row)));
  pairRows();
  showCount();
  surveyRows(added, current).catch(() => {});
}

// The files chosen or dropped ({ file, path }: a folder's files by their
// place in it) added to those chosen before; a file already chosen is not
// added again, and the page says so.
export function addRoms(chosen) {
  const current = generation;
  const known = new Set(files.map(({ file }) => fileKey(file)));
  const again = chosen.filter(({ file }) => known.has(fileKey(file)));
  const fresh = chosen.filter((each) => !known.has(fileKey(each.file)));
  // The same file twice in one choice is made once, its second row says so.
  const firstOfEach = [...new Map(fresh.map((each) => [fileKey(each.file), each])).values()];
  files.push(...firstOfEach);
  say(again.length > 0 ? m('roms.already', { count: again.length,
    files: { list: again.map(({ path }) => path), join: 'list.files' } }) : '');
  if (fresh.length === 0) return;
  dropResult();
  const adding = rowsReady.then(() => addRows(fresh, current));
  rowsReady = adding.then(() => {}, () => {});
  adding.catch((error) => say(m('page.wrong', { reason: { problem: error } })));
  showCount();
}

// A row chosen twice is told which row its DOL comes from, as rows come and go.
function renumberTwice() {
  const firstOf = new Map();
  for (const row of rows) {
    const key = fileKey(row.file);
    if (!row.twice) {
      if (!firstOf.has(key)) firstOf.set(key, row);
      continue;
    }
    const first = firstOf.get(key);
    if (!first) {
      // Its first row was removed: this one is made now.
      row.twice = null;
      firstOf.set(key, row);
      rowsView.unrefuse(row.shown);
      giveNames([row]);
      surveyRow(row, generation).catch(() => {});
    } else {
      row.twice = problem('chosen-twice', { file: row.file.name, number: rows.indexOf(first) + 1 });
      rowsView.refuse(row.shown, row.twice, { refused: false });
    }
  }
}

// One row removed: its DOL goes, and what the last batch offered of all of
// them. Not while a batch holds the rows. The keyboard's focus goes to the
// next row's own button, or the one before, or to adding ROMs.
export function removeRow(row) {
  if (locked()) return;
  const index = rows.indexOf(row);
  if (index < 0) return;
  rows.splice(index, 1);
  batches.forget(row);
  dropResult();
  const next = rows[index] ?? rows[index - 1];
  rowsView.removeRow(row.shown, next?.shown ?? null, dom.chooseRoms);
  const key = fileKey(row.file);
  if (!rows.some((other) => fileKey(other.file) === key)) files = files.filter(({ file }) => fileKey(file) !== key);
  // An archive's file is read for its other rows and its patches too.
  if (!rows.some((other) => other.rom.file === row.rom.file) && !patches.some((patch) => patch.group === row.rom.file)) {
    forgetFile(row.rom.file);
  }
  renumberTwice();
  for (const other of rows) if (told(other)) checkName(other);
  pairRows();
  showCount();
}

// Every row and patch goes, with what the last batch left.
export function clearRows() {
  if (locked()) return;
  generation += 1;
  forget(rows);
  rows = [];
  patches = [];
  leftOut = [];
  files = [];
  forgetFiles();
  rowsReady = Promise.resolve();
  rowsView.showRows([], { count: 0 });
  rowsView.unpairedPatches([]);
  rowsView.leftOut([]);
  say('');
  showCount();
  dom.chooseRoms.focus();
}
