// A DOL written into a folder the user chose, under a name of the page's own
// making, and given its name only once whole (FileSystemFileHandle.move(), which
// replaces a file of that name): a file of a DOL's name is that whole DOL or
// absent, whatever stops the page. Where the folder cannot move a file, the
// DOL is written under its name; the browser's writer then swaps it in whole
// at its end, and only the empty file made for it can be left.

import { unfinishedName } from '../shared/unfinished_names.js';

const asClause = (error) => error.message.replace(/\.$/, '');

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

// Writes `bytes` into `folder` as `name`; gives why that DOL alone was not
// written (a name that the folder's file system does not take), or null.
export async function saveWhole(folder, name, bytes) {
  const failed = (error) => new Error(`could not write ${name} into the folder ${folder.name}: ${asClause(error)}`);
  const refused = `${name} is not a name that the folder takes.`;
  if (typeof FileSystemFileHandle.prototype.move === 'function') {
    const unfinished = unfinishedName();
    const file = await folder.getFileHandle(unfinished, { create: true });
    let moved = false;
    try {
      await write(file, bytes);
      await file.move(name);
      moved = true;
      return null;
    } catch (error) {
      if (error.name === 'TypeError') return refused;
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
    return refused;
  }
  try {
    await write(file, bytes);
  } catch (error) {
    throw failed(error);
  }
  return null;
}
