// The inputs and the drop: files chosen on the data file's and the ROMs'
// inputs, or dropped anywhere on the page (brevanta.bin, under any case or
// as a browser renames a second download, is the data file; every other file
// a ROM or a patch). While a batch holds the lock, files set on an input or
// dropped are not taken: the batch keeps its own, and the page says so.
import { locked } from './batch_lock.js';
import { batchUnderWay } from './batch_start.js';
import { chosenRows, setRoms } from './chosen.js';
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

// `workers`: { makers, makersAtFirst }, the page's.
export function startInputs(workers) {
  const chooseDataFile = (file) => {
    setDataFile(file, workers);
    readLoneRomAhead(workers.makers);
  };
  const chooseRoms = (files) => {
    setRoms(files);
    readLoneRomAhead(workers.makers);
  };
  // Files set on an input during a batch are put back as the batch keeps them.
  const choseDuringBatch = (input, files) => {
    input.files = fileList(files);
    say(batchUnderWay);
  };

  dom.dataFile.addEventListener('change', () => {
    if (locked()) choseDuringBatch(dom.dataFile, dataFile() ? [dataFile().file] : []);
    else chooseDataFile(dom.dataFile.files[0] ?? null);
  });
  dom.roms.addEventListener('change', () => {
    if (locked()) choseDuringBatch(dom.roms, chosenRows().map((row) => row.file));
    else chooseRoms([...dom.roms.files]);
  });

  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    if (locked()) {
      say(batchUnderWay);
      return;
    }
    const dropped = [...event.dataTransfer.files];
    const dataFileNames = dropped.filter((file) => isDataFileName(file.name));
    const data = dataFileNames.length === 1 ? dataFileNames[0] : null;
    const roms = dropped.filter((file) => !dataFileNames.includes(file));
    if (data) {
      dom.dataFile.files = fileList([data]);
      chooseDataFile(data);
    }
    if (roms.length > 0) {
      dom.roms.files = fileList(roms);
      chooseRoms(roms);
    }
    if (dataFileNames.length > 1) {
      askForDataFile(m('dataFile.droppedTogether', { files: { list: dataFileNames.map((file) => file.name), join: 'list.and' } }));
    }
  });

  // A browser that keeps the chosen files across a reload (Firefox) has them in the inputs already.
  if (dom.dataFile.files.length > 0) chooseDataFile(dom.dataFile.files[0]);
  if (dom.roms.files.length > 0) chooseRoms([...dom.roms.files]);
}
