// The one zip file, named as unfinished while it is written: the picker
// makes the file under its chosen name at once, and the browser's writer
// swaps the zip in only at its end, so a tab closed meanwhile would leave an
// empty file under the zip's name. Where the engine renames a chosen file
// (FileSystemHandle.move()), it is `<name>.part` until the zip ends, and is
// removed when the zip is given up.

const unfinishedSuffix = '.part';

// Gives { finish(), giveUp() } for the file `handle`, renamed as unfinished where it can be.
export async function asUnfinished(handle) {
  const name = handle.name;
  let renamed = false;
  if (typeof handle.move === 'function') {
    renamed = await handle.move(`${name}${unfinishedSuffix}`).then(() => true, () => false);
  }
  return {
    finish: async () => {
      if (renamed) await handle.move(name);
    },
    giveUp: async () => {
      if (renamed && typeof handle.remove === 'function') await handle.remove().catch(() => {});
    },
  };
}
