// A DOL written into a folder the user chose, under a name of the page's own
// making, and given its name only once whole (FileSystemFileHandle.move(), which
// replaces a file of that name): a file of a DOL's name is that whole DOL or
// absent, whatever stops the page. Where the folder cannot move a file, the
// DOL is written under its name; the browser's writer then swaps it in whole
// at its end, and only the empty file made for it can be left.

import { fail, problemOf } from '../shared/problems.js';
import { unfinishedName } from '../shared/unfinished_names.js';

async function write(file, bytes) {
  const writable = await file.createWritable();
  try {
    await writable.write(bytes);
    await writable.close();
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
}

// Writes `bytes` into `folder` as `name`. A name that the folder's file
// system does not take fails that DOL alone; any other failure, the batch.
export async function saveWhole(folder, name, bytes) {
  const failed = (error) => fail('folder-write-failed', { name, folder: folder.name, reason: problemOf(error) }, 'batch');
  const refused = () => fail('folder-name-refused', { name }, 'rom');
  if (typeof FileSystemFileHandle.prototype.move === 'function') {
    const unfinished = unfinishedName();
    const file = await folder.getFileHandle(unfinished, { create: true });
    let moved = false;
    try {
      await write(file, bytes);
      await file.move(name);
      moved = true;
      return;
    } catch (error) {
      if (error.name === 'TypeError') throw refused();
      // A folder that moves no file: the DOL is written under its name below.
      if (error.name !== 'NotSupportedError') throw failed(error);
    } finally {
      if (!moved) await folder.removeEntry(unfinished).catch(() => {});
    }
  }
  let file;
  try {
    file = await folder.getFileHandle(name, { create: true });
  } catch (error) {
    if (error.name !== 'TypeError') throw error;
    throw refused();
  }
  try {
    await write(file, bytes);
  } catch (error) {
    throw failed(error);
  }
}
