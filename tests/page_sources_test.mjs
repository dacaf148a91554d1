// How the sources depend on one another, under Node: no circle among the
// imports of web/ or the includes of src/, and the page's WebAssembly
// (web/wasm/) built on the core and the intake, never on the console's
// dialogue or the platform seam.
//   node --test tests/page_sources_test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));

function filesUnder(folder, kinds) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const at = path.join(folder, entry.name);
    if (entry.isDirectory()) return filesUnder(at, kinds);
    return kinds.test(entry.name) ? [at] : [];
  });
}

// Each file and the files of the tree that it names: { file: [files] }.
function graphOf(files, named, resolve) {
  return Object.fromEntries(files.map((file) => [file, [...fs.readFileSync(file, 'utf8').matchAll(named)]
    .map((match) => resolve(file, match[1])).filter((target) => target && fs.existsSync(target))]));
}

// A circle in `graph`, as the files along it; none: null.
function circleIn(graph) {
  const state = new Map(); // file → 'open' while its dependencies are followed, 'done' after
  const trail = [];
  const visit = (file) => {
    if (state.get(file) === 'done') return null;
    if (state.get(file) === 'open') return [...trail.slice(trail.indexOf(file)), file];
    state.set(file, 'open');
    trail.push(file);
    for (const next of graph[file] ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    trail.pop();
    state.set(file, 'done');
    return null;
  };
  for (const file of Object.keys(graph)) {
    const found = visit(file);
    if (found) return found.map((at) => path.relative(root, at));
  }
  return null;
}

const imports = graphOf(filesUnder(path.join(root, 'web'), /\.m?js$/), /\bfrom '(\.[^']+)'/g,
  (file, target) => path.resolve(path.dirname(file), target.replace(/\?.*$/, '')));
const includes = graphOf([...filesUnder(path.join(root, 'src'), /\.[ch]pp$/), ...filesUnder(path.join(root, 'web', 'wasm'), /\.[ch]pp$/)],
  /#include "([^"]+)"/g, (file, target) => [path.join(root, 'src', target), path.join(path.dirname(file), target)].find((at) => fs.existsSync(at)));

test('no circle among the imports of web/', () => {
  assert.ok(Object.keys(imports).length > 40);
  assert.equal(circleIn(imports), null);
});

test('no circle among the includes of src/ and web/wasm/', () => {
  assert.ok(Object.keys(includes).length > 40);
  assert.equal(circleIn(includes), null);
});

test('the page\'s WebAssembly includes from src/ the core and the intake alone, near or far', () => {
  const reached = new Set();
  const follow = (file) => {
    for (const target of includes[file] ?? []) {
      if (!reached.has(target)) {
        reached.add(target);
        follow(target);
      }
    }
  };
  Object.keys(includes).filter((file) => file.startsWith(path.join(root, 'web', 'wasm'))).forEach(follow);
  const named = [...reached].map((target) => path.relative(root, target));
  assert.ok(named.includes('src/core/dol_maker.hpp'), named.join(', '));
  assert.deepEqual(named.filter((target) => target.startsWith('src/') && !/^src\/(core|intake)\//.test(target)), []);
});
