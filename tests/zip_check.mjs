// Zips read back by readers that check them: tests/zip_check.py (each local
// header against its directory entry, then Python's zipfile, which checks
// each entry's size and CRC-32), `7zz t` of 7-Zip and `unzip -t` of Info-ZIP.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const checker = fileURLToPath(new URL('zip_check.py', import.meta.url));
const installed = (command, ...args) => spawnSync(command, args).status === 0;

// The readers on this machine: python3 (with tests/zip_check.py), 7zz, unzip.
export const zipReaders = {
  python3: installed('python3', '--version'),
  '7zz': spawnSync('7zz', ['i']).status === 0,
  unzip: installed('unzip', '-v'),
};
export const missingReaders = (...names) => names.filter((name) => !zipReaders[name]);

// Each zip's entries, { name, size, crc }, once every reader given found
// it whole; throws with the reader's words otherwise, or when one is missing.
// `headers` checks the headers alone, reading no entry's data (7-Zip lists them).
export function checkZips(files, { readers = ['python3', '7zz', 'unzip'], headers = false } = {}) {
  const missing = missingReaders(...readers);
  if (missing.length > 0) throw new Error(`the zips can not be checked without ${missing.join(', ')} (Debian: python3, 7zip, unzip)`);
  const run = (command, args) => {
    const done = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
    if (done.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${done.stdout}${done.stderr}`);
    return done.stdout;
  };
  for (const file of files) {
    if (readers.includes('7zz')) run('7zz', [headers ? 'l' : 't', '-bso0', '-bsp0', file]);
    if (readers.includes('unzip') && !headers) run('unzip', ['-tqq', file]);
  }
  return JSON.parse(run('python3', [checker, ...(headers ? ['--headers'] : []), ...files]));
}
