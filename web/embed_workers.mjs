// Run by the build: writes the workers' code as text into a script that the
// page loads, since a page opened from disk may start a worker only from a Blob.
//   node embed_workers.mjs OUTPUT fflate.js files.js brevanta.js worker.js
import fs from 'node:fs';

const [output, fflate, files, tool, worker] = process.argv.slice(2);
const text = (file) => JSON.stringify(fs.readFileSync(file, 'utf8'));
fs.writeFileSync(output, `// Made by the build from fflate, web/files.js, the tool and web/worker.js.
const workerCode = {
  fflate: ${text(fflate)},
  files: ${text(files)},
  tool: ${text(tool)},
  worker: ${text(worker)},
};
`);
