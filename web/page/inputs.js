// The inputs and the drop: the data file's and the ROMs' steps worked by
// the page's own buttons (the file inputs stay out of sight, with the
// browser's words), or files and folders dropped anywhere on the page
// (brevanta.bin, under any case or as a browser renames a second download,
// is the data file wherever it is chosen or dropped; every other file a ROM
// or a patch). A folder is walked:
// its files are added with their places in it. Each choice adds to what is
// chosen; the ROMs' input holds every file chosen, as a reload in Firefox
// keeps it. While a batch holds the lock, files set on an input or dropped
// are not taken: the batch keeps its own, and the page says so.
import { locked } from './batch_lock.js';
import { batchUnderWay } from './batch_start.js';
import { addRoms, chosenFiles, clearRows } from './chosen.js';
import { dataFile, readLoneRomAhead, setDataFile } from './data_file.js';
import { message as m } from './language.js';
import { askForDataFile, dom, say } from './page_view.js';
import { isDataFileName } from '../shared/rom_files.js';

// Files as an input holds them.
function fileList(files) {
  const transfer = new DataTransfer();
  files.forEach((file) => transfer.items.add(file));
  return transfer.files;
}

// Every file under a dropped entry, with its place (`path`, from the
// dropped folder's own name on); a directory reader gives its entries a
// batch at a time, until an empty one.
async function filesUnder(entry) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return [{ file, path: entry.fullPath.replace(/^\//, '') }];
  }
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const entries = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (entries.length === 0) break;
    for (const each of entries) found.push(...await filesUnder(each));
  }
  return found;
}

// A folder's files in the order of their names, numbers by their value
// (Game 2 before Game 10), not in the order the disk lists them.
const inNameOrder = (chosen) => chosen.sort((a, b) => a.path.localeCompare(b.path, undefined, { numeric: true }));

// What was dropped, folders walked: the entries are taken while the drop
// is handled, as a browser lets go of them afterwards. Files alone are
// taken as the drop holds them.
async function droppedFiles(transfer) {
  const entries = [...transfer.items].map((item) => item.webkitGetAsEntry?.() ?? null);
  if (!entries.some((entry) => entry?.isDirectory) || entries.some((entry) => entry === null)) {
    return [...transfer.files].map((file) => ({ file, path: file.name }));
  }
  const walked = await Promise.all(entries.map(filesUnder));
  return inNameOrder(walked.flat());
}

// `workers`: { makers, makersAtFirst }, the page's.
export function startInputs(workers) {
  const chooseDataFile = (file) => {
    setDataFile(file, workers);
    readLoneRomAhead(workers.makers);
  };
  const chooseRoms = (chosen) => {
    addRoms(chosen);
    dom.roms.files = fileList(chosenFiles());
    readLoneRomAhead(workers.makers);
  };
  // Files set on an input during a batch are put back as the batch keeps them.
  const choseDuringBatch = (input, files) => {
    input.files = fileList(files);
    say(batchUnderWay);
  };
  // The data file among what was chosen or dropped, by its name, and the rest.
  const takeChosen = (chosen) => {
    const dataFiles = chosen.filter(({ file }) => isDataFileName(file.name));
    const roms = chosen.filter((each) => !dataFiles.includes(each));
    if (dataFiles.length === 1) {
      dom.dataFile.files = fileList([dataFiles[0].file]);
      chooseDataFile(dataFiles[0].file);
    }
    if (roms.length > 0) chooseRoms(roms);
    if (dataFiles.length > 1) {
      askForDataFile(m('dataFile.droppedTogether', { files: { list: dataFiles.map(({ path }) => path), join: 'list.and' } }));
    }
  };

  // Each button opens its input's picker; while a batch runs, it says why not.
  for (const [button, input] of [[dom.chooseDataFile, dom.dataFile], [dom.chooseRoms, dom.roms], [dom.chooseFolder, dom.romFolder]]) {
    button.addEventListener('click', () => {
      if (locked()) say(batchUnderWay);
      else input.click();
    });
  }
  dom.clear.addEventListener('click', () => {
    if (locked()) {
      say(batchUnderWay);
      return;
    }
    clearRows();
    dom.roms.value = '';
  });

  dom.dataFile.addEventListener('change', () => {
    if (locked()) choseDuringBatch(dom.dataFile, dataFile() ? [dataFile().file] : []);
    else chooseDataFile(dom.dataFile.files[0] ?? null);
  });
  dom.roms.addEventListener('change', () => {
    if (locked()) choseDuringBatch(dom.roms, chosenFiles());
    else {
      takeChosen([...dom.roms.files].map((file) => ({ file, path: file.name })));
      dom.roms.files = fileList(chosenFiles());
    }
  });
  dom.romFolder.addEventListener('change', () => {
    const chosen = inNameOrder([...dom.romFolder.files].map((file) => ({ file, path: file.webkitRelativePath || file.name })));
    dom.romFolder.value = '';
    if (locked()) say(batchUnderWay);
    else takeChosen(chosen);
  });

  // While files are dragged over the page, it says what a drop would do.
  let dragged = 0;
  const dragging = (on) => document.body.classList.toggle('dragging', on);
  document.addEventListener('dragenter', (event) => {
    if (![...(event.dataTransfer?.types ?? [])].includes('Files')) return;
    dragged += 1;
    dragging(true);
  });
  document.addEventListener('dragleave', () => {
    dragged = Math.max(0, dragged - 1);
    if (dragged === 0) dragging(false);
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragged = 0;
    dragging(false);
    if (locked()) {
      say(batchUnderWay);
      return;
    }
    droppedFiles(event.dataTransfer).then((chosen) => {
      if (locked()) say(batchUnderWay);
      else takeChosen(chosen);
    }, (error) => say(m('page.wrong', { reason: { problem: error } })));
  });

  // A browser that keeps the chosen files across a reload (Firefox) has them in the inputs already.
  if (dom.dataFile.files.length > 0) chooseDataFile(dom.dataFile.files[0]);
  if (dom.roms.files.length > 0) chooseRoms([...dom.roms.files].map((file) => ({ file, path: file.name })));
}
