// Run by the build: bundles an entry of the page's ES modules into one
// classic script, which a page opened from disk can load (it may load no
// module from a file: URL) and start a worker from (only from a Blob). A
// worker's entry imported with `?worker-bundle` is bundled in turn and
// comes in as its script's text; `wasm:NAME` is a module compiled by
// Emscripten (NAME.js in the tools' folder), and `wasm-binary:NAME` its
// WebAssembly, deflated and in base64: deflated, it takes half the room of
// the page's first load; `intake:names` is what the tool's C++ names for
// the page before a worker starts (page_names.json, written by the build).
// The depfile names every source read, so that the build follows the
// imports, not a list.
//   node bundle.mjs ENTRY OUTPUT TOOLS_FOLDER DEPFILE
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import * as esbuild from 'esbuild';

const workerBundle = /\?worker-bundle$/;
const webFolder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

// esbuild's options for every script of the page: one classic script, no module syntax left.
export const scriptOptions = {
  bundle: true,
  // The sources' paths in the bundle's comments are web/'s own.
  absWorkingDir: webFolder,
  format: 'iife',
  platform: 'browser',
  target: 'es2022',
  charset: 'utf8',
  // Within the page's 500 KB, with its catalogues in every language.
  minify: true,
  legalComments: 'none',
  // The page's files stay within 500 KB: blanks and comments go, names stay.
  minifyWhitespace: true,
  minifySyntax: true,
  logLevel: 'warning',
  write: false,
  metafile: true,
};

// Bundles `entry`; gives its text and every source it read.
export async function bundle(entry, { tools, define = {} } = {}) {
  const inputs = new Set();
  const plugins = [{
    name: 'brevanta',
    setup(build) {
      build.onResolve({ filter: /^wasm:/ }, (args) => ({ path: path.resolve(tools, `${args.path.slice(5)}.js`) }));
      build.onResolve({ filter: /^wasm-binary:/ }, (args) => ({
        path: path.resolve(tools, `${args.path.slice(12)}.wasm`), namespace: 'wasm-binary' }));
      build.onLoad({ filter: /.*/, namespace: 'wasm-binary' }, (args) => {
        inputs.add(args.path);
        const deflated = zlib.deflateRawSync(fs.readFileSync(args.path), { level: 9 });
        return { contents: `export default ${JSON.stringify(deflated.toString('base64'))};`, loader: 'js' };
      });
      build.onResolve({ filter: /^intake:names$/ }, () => ({ path: path.resolve(tools, 'page_names.json') }));
      build.onResolve({ filter: workerBundle }, (args) => ({
        path: path.relative(webFolder, path.resolve(args.resolveDir, args.path.replace(workerBundle, ''))),
        namespace: 'worker-bundle',
      }));
      build.onLoad({ filter: /.*/, namespace: 'worker-bundle' }, async (args) => {
        const worker = await bundle(path.resolve(webFolder, args.path), { tools, define });
        worker.inputs.forEach((input) => inputs.add(input));
        return { contents: `export default ${JSON.stringify(worker.text)};`, loader: 'js' };
      });
    },
  }];
  // Emscripten's module asks where it was loaded from; a worker from a Blob has its own location.
  const built = await esbuild.build({ ...scriptOptions, entryPoints: [entry], plugins,
    define: { 'import.meta.url': 'self.location.href', ...define } });
  for (const input of Object.keys(built.metafile.inputs)) {
    if (!/^(worker-bundle|wasm-binary):/.test(input)) inputs.add(path.resolve(webFolder, input));
  }
  return { text: built.outputFiles[0].text, inputs: [...inputs] };
}

// A depfile in make's form: `output: inputs...`, blanks escaped.
export function writeDepfile(depfile, output, inputs) {
  const escaped = (file) => file.replace(/([ #$])/g, '\\$1');
  fs.writeFileSync(depfile, `${escaped(output)}: ${inputs.map(escaped).join(' \\\n  ')}\n`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [entry, output, tools, depfile] = process.argv.slice(2);
  const { text, inputs } = await bundle(entry, { tools });
  fs.writeFileSync(output, text);
  writeDepfile(depfile, output, inputs);
}
