// What is chosen: a row for each ROM file and each ROM of an archive, in
// order, and the patches (chosen as files, or found in archives); each
// row's DOL name, patch and plainness, and what its ROM is (its survey,
// found in the background). Every choice of files is a new generation: what
// is learnt about an older one comes too late, and is dropped. The page
// holds the chosen files, never their bytes.
//
// A row is { file, label, romName, romSize, group, rom, problem, shown,
// typed, twice, patchRefused, madePlain, surveys }: `rom` is what a maker is
// handed for it (dol_maker_contract.js), `shown` its drawn row.
import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import * as names from '../shared/dol_names.js';
import { pairPatches } from '../shared/patch_pairs.js';
import { problem, problemOf } from '../shared/problems.js';
import * as batches from './batch.js';
import { locked, unlocked } from './batch_lock.js';
import { message as m } from './language.js';
import { forget, takeBack } from './last_batch.js';
import { say } from './page_view.js';
import { fileKey, itemsOf } from './row_items.js';
import * as rowsView from './rows_view.js';
import { forgetFiles, shareFile } from './worker_pool.js';

// Rows are made this many at a time, so that a thousand ROMs keep the page responsive.
const rowsAtOnce = 100;
const surveysAtOnce = 2;

let generation = 0;
let rows = [];
let patches = []; // { name, kind, group, label, patch }: the patch files chosen, then those in archives
let patchChoices = 0; // the patch selects made, each one's id its own
let rowsReady = Promise.resolve(); // rows made, zips looked into and names given
let makers = null;

export const currentGeneration = () => generation;
export function newGeneration() {
  generation += 1;
  return generation;
}
export const chosenRows = () => rows;
// Resolves once the rows of the last files chosen are made and named.
export const ready = () => rowsReady;

// The DOL makers' pool, which lists, looks into and surveys what is chosen.
export function startChoosing(pool) {
  makers = pool;
}

// The ROM's name turned into a DOL's that every file system and browser
// takes, made unique with " (2)", " (3)"…, for each row whose name was not
// typed. A file that the page refuses, or that was chosen twice, gets none.
function giveNames() {
  const taken = new Set(rows.filter((row) => row.typed).map((row) => names.sameNameKey(row.shown.nameInput.value.trim())));
  for (const row of rows) {
    const refusal = row.problem ?? row.twice;
    if (refusal) {
      rowsView.refuse(row.shown, refusal);
      continue;
    }
    if (row.typed) continue;
    rowsView.name(row.shown, names.uniqueDolName(row.romName ?? row.file.name, taken));
  }
}

// What a maker is handed for a row: the patch chosen (none: no patch), and
// `plain: false` once making the dump plain is turned off.
function setPatch(row, index) {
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
// changed afterwards is taken back, so that no other name is shown.
function renamed(row) {
  row.typed = true;
  if (!rowsView.isShown(row.shown) || locked()) return;
  takeBack(row, m('row.renamed', { rom: row.file.name }));
}

// Each ROM's patch as the pairing by name chooses it, and a choice of
// them all where any patch is chosen; a patch named for no ROM is told.
function pairRows() {
  const candidates = rows.filter((row) => !row.twice);
  const { choice, unpaired } = pairPatches(candidates.map((row) => ({ name: row.romName ?? row.file.name,
    group: row.group })), patches.map(({ name, kind, group }) => ({ name, kind, group })));
  rowsView.unpairedPatches(unpaired.map((index) => patches[index].label));
  const labels = patches.map((patch) => patch.label);
  candidates.forEach((row, index) => {
    if (row.problem || patches.length === 0) return;
    setPatch(row, choice[index]);
    patchChoices += 1;
    rowsView.patchChoice(row.shown, { labels, chosen: choice[index], rom: row.label, number: patchChoices,
      onChoose: (chosen) => rechosen(row, () => setPatch(row, chosen)) });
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
  if (generation !== current || asked !== row.surveys) return;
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

// What each ROM is, found a few at a time in the background from all of
// its bytes, and held back while a batch runs.
async function surveyRows(current) {
  const waiting = rows.filter((row) => !row.problem && !row.twice && !row.facts);
  let next = 0;
  const surveyor = async () => {
    while (next < waiting.length && generation === current) {
      while (locked()) await unlocked();
      const row = waiting[next];
      next += 1;
      await surveyRow(row, current);
    }
  };
  await Promise.all(Array.from({ length: surveysAtOnce }, surveyor));
}

// The ROMs (and patches) chosen: the rows of the last files chosen go, with
// what their batch left, and the new ones are made a slice at a time.
export function setRoms(files) {
  const current = newGeneration();
  const stale = () => generation !== current;
  forget(rows);
  say('');
  forgetFiles();
  rows = [];
  patches = [];
  const firstRows = new Map();
  rowsView.unpairedPatches([]);
  rowsView.leftOut([]);
  rowsReady = (async () => {
    const found = await itemsOf(files, makers, stale);
    if (!found) return;
    patches = found.patches;
    rowsView.leftOut(found.leftOut);
    const { items } = found;
    for (let at = 0; at < items.length || at === 0; at += rowsAtOnce) {
      if (at > 0) {
        await new Promise((resolve) => setTimeout(resolve));
        if (stale()) return;
      }
      const slice = items.slice(at, at + rowsAtOnce).map((item, index) => {
        const { twice, listed, archive, ...held } = item;
        const row = { ...held, typed: false, twice: null, patchRefused: null, madePlain: null, surveys: 0 };
        const first = firstRows.get(fileKey(item.file));
        if (first === undefined) firstRows.set(fileKey(item.file), at + index);
        else if (twice) row.twice = problem('chosen-twice', { file: item.file.name, number: first + 1 });
        row.shown = rowsView.row(item.label, at + index, () => renamed(row));
        if (row.facts && !row.problem) rowsView.showFacts(row.shown, row.facts);
        return row;
      });
      rows.push(...slice);
      rowsView.showRows(slice.map((row) => row.shown), { first: at === 0, count: items.length });
    }
    if (stale()) return;
    giveNames();
    pairRows();
  })();
  rowsReady.then(() => surveyRows(current)).catch(() => {});
  rowsReady.catch((error) => say(m('page.wrong', { reason: { problem: error } })));
}
