// Run by the build: bundles the service worker with the page's files and a
// cache name of the release and a hash of those files, so that any change
// to the page makes a new cache.
//   node release_cache.mjs ENTRY OUTPUT VERSION FOLDER FILE...
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { bundle } from './bundle.mjs';

const [entry, output, version, folder, ...files] = process.argv.slice(2);
const hash = createHash('sha256');
for (const file of files) hash.update(file).update('\0').update(fs.readFileSync(path.join(folder, file)));
const define = {
  BREVANTA_RELEASE: JSON.stringify(`${version}-${hash.digest('hex').slice(0, 12)}`),
  BREVANTA_PAGE_FILES: JSON.stringify(files.map((file) => `./${file}`)),
};
fs.writeFileSync(output, (await bundle(entry, { define })).text);
