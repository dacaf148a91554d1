// Names of the page's own making for a file that is not whole yet (a DOL
// being written into a folder): a file takes its own name only once whole,
// so a tab closed or a crash leaves at most a file of such a name, which the
// next batch into that folder removes. Chromium's writer keeps its swap file
// beside the file it writes, as `<name>.crswap`.
const prefix = '.brevanta-';
const suffix = '.part';

export const unfinishedName = () =>
  `${prefix}${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}${suffix}`;

export const isUnfinishedName = (name) =>
  name.startsWith(prefix) && (name.endsWith(suffix) || name.endsWith(`${suffix}.crswap`));
