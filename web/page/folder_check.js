// What a folder already holds before a batch writes into it: files left
// under the page's own unfinished names, removed; and which files of the
// DOLs' names are whole DOLs of their ROMs and the data file, as the makers
// tell (dol_maker_contract.js's dolInFolder). Only those are the person's to
// keep; any other (an empty file, a DOL cut short, another ROM's) is
// replaced without asking.
import { isUnfinishedName } from '../shared/unfinished_names.js';

// Names looked up in the folder at once.
const namesAtOnce = 16;

// Removes what a batch stopped by a closed tab or a crash left under the page's own names.
export async function removeLeftovers(folder) {
  const leftovers = [];
  for await (const name of folder.keys()) if (isUnfinishedName(name)) leftovers.push(name);
  await Promise.all(leftovers.map((name) => folder.removeEntry(name).catch(() => {})));
}

const fileIn = (folder, name) => folder.getFileHandle(name).then((handle) => handle.getFile(), () => null);

// The jobs whose names hold whole DOLs in `folder` (`isWhole(job, file)`
// tells), in their order; every other job whose name holds a file there is
// marked `replacing`.
export async function wholeDolsIn(folder, jobs, isWhole) {
  const present = [];
  for (let at = 0; at < jobs.length; at += namesAtOnce) {
    await Promise.all(jobs.slice(at, at + namesAtOnce).map(async (job) => {
      const file = await fileIn(folder, job.name);
      if (!file) return;
      if (await isWhole(job, file).catch(() => false)) present.push(job);
      else job.replacing = true;
    }));
  }
  return present.sort((a, b) => a.position - b.position);
}
