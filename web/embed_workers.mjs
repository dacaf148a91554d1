// Run by the build: writes the workers' code as text into a script that the
// page loads, since a page opened from disk may start a worker only from a
// Blob. Each source is written once; each role lists the sources its Blob
// is made of, in order, and holds only what that role uses.
//   node embed_workers.mjs OUTPUT NAME=FILE...
import fs from 'node:fs';

const roles = {
  make: ['fflate', 'files', 'zipRecords', 'zipReader', 'tool', 'workerLoop', 'makeWorker'],
  zip: ['zipRecords', 'zipWriter', 'workerLoop', 'zipWorker'],
};

const [output, ...named] = process.argv.slice(2);
const sources = Object.fromEntries(named.map((pair) => {
  const at = pair.indexOf('=');
  return [pair.slice(0, at), fs.readFileSync(pair.slice(at + 1), 'utf8')];
}));
for (const [role, parts] of Object.entries(roles)) {
  for (const part of parts) if (!(part in sources)) throw new Error(`the ${role} worker needs ${part}, which was not given`);
}
fs.writeFileSync(output, `// Made by the build from fflate, the tool and the workers' files in web/.
const workerCode = {
  roles: ${JSON.stringify(roles)},
  sources: {
${Object.entries(sources).map(([name, text]) => `    ${name}: ${JSON.stringify(text)},`).join('\n')}
  },
};
`);
