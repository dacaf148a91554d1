// The data file chosen: held by every maker once it is read, where the tool
// tells how its DOLs end and whether it is plainly something else (a zip, a
// ROM); its segments, deflated once by a maker, are held by the zip worker
// for every zip of its DOLs. A lone ROM is read ahead by the maker that its
// DOL goes to, once it and the data file are chosen, so that the click only
// makes the DOL. The data file's step says what it is as soon as a maker
// has looked at it: the emulator's data file, with its versions, or why not.
import { dolMakerCalls } from '../shared/dol_maker_contract.js';
import { chosenRows, currentGeneration, ready as rowsReady } from './chosen.js';
import { message as m } from './language.js';
import { anyShown, forget } from './last_batch.js';
import { askForDataFile, dataFileState, say } from './page_view.js';

let held = null; // { file, id, ready: resolves to the maker's { layout, facts, problem } }
let count = 0;

export const dataFile = () => held;

// `file` (or null) is the data file from now on; `makers` the pool that
// holds it, `makersAtFirst` how many of them to start.
export function setDataFile(file, { makers, makersAtFirst }) {
  say('');
  // What was made from the data file before can not be made again from this one.
  const rows = chosenRows();
  if (anyShown(rows)) {
    forget(rows);
    say(m('dataFile.changed'));
  }
  count += 1;
  const id = count;
  // Every maker holds the data file, each one's copy sent once it is read;
  // a file chosen before another is read too late and is not sent.
  const ready = (file ? file.arrayBuffer() : Promise.resolve(null))
    .then((bytes) => (id === count ? makers.hold(dolMakerCalls.data, { bytes, dataFile: id, name: file?.name ?? null })
      : { layout: null }));
  ready.catch(() => {});
  if (!file) {
    held = null;
    dataFileState(null);
    return;
  }
  held = { file, id, ready };
  const current = held;
  dataFileState('reading', file.name);
  ready.then(({ problem, facts }) => {
    if (held !== current) return;
    if (problem) {
      dataFileState('wrong', file.name);
      askForDataFile(problem, { focus: false });
    } else dataFileState('fine', file.name, m('dataFile.versions', facts.versions));
  }, (error) => {
    if (held !== current) return;
    dataFileState(null);
    say(m('page.wrong', { reason: { problem: error } }));
  });
  makers.want(makersAtFirst);
}

// The data file's segments, deflated once for every zip of its DOLs; gives their deflated sizes.
export const segmentsOf = (current, { channels, makers, zipWorkers }) =>
  current.ready.then(() => channels.segments(makers, zipWorkers, current.id));

// A lone ROM read ahead by the first maker, once the rows are made.
export function readLoneRomAhead(makers) {
  const current = currentGeneration();
  const data = held;
  Promise.all([rowsReady(), data?.ready]).then(() => {
    const rows = chosenRows();
    const [row] = rows;
    // An archive's entry is read in the archive's pass, at the click.
    if (currentGeneration() !== current || !data || rows.length !== 1 || row.problem || row.rom.entry) return null;
    return makers.callFirst(dolMakerCalls.readAhead, { dataFile: data.id, rom: row.rom });
  }).catch(() => {});
}
