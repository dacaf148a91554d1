#!/usr/bin/env node
// Which characters each browser engine changes when it saves a single
// download under a name: every printable ASCII character and some common
// punctuation, alone in a name, at its start, before ".dol" and twice in a
// row. Each download is a Blob link's, as the page's own links are, taken
// from the folder that the browser saves into.
//
//   node bench/download_names.mjs [--engines chromium,firefox,webkit]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import { launch } from '../tests/browser.mjs';

const { values: options } = parseArgs({ options: { engines: { type: 'string', default: 'chromium,firefox,webkit' } } });

// The page's name rule keeps these out already: Windows refuses them.
const refused = new Set([...'\\/:*?"<>|']);
const ascii = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).filter((c) => !/[A-Za-z0-9]/.test(c) && !refused.has(c));
const punctuation = [...'‘’“”–—…«»¡¿©®™°±×÷·•§¶€£¥'];
const names = [];
for (const c of [...ascii, ...punctuation]) {
  names.push(`a${c}b.dol`, `${c}start.dol`, `end${c}.dol`, `a${c}${c}b.dol`);
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-names-'));
const pageFile = path.join(folder, 'probe.html');
fs.writeFileSync(pageFile, `<!doctype html><meta charset="utf-8"><a id="link">link</a><script>
window.offer = (name) => {
  const link = document.getElementById('link');
  link.download = name;
  link.href = URL.createObjectURL(new Blob([name], { type: 'application/octet-stream' }));
};
</script>`);

try {
  for (const engine of options.engines.split(',')) {
    const browser = await launch(engine, path.join(folder, engine));
    const changed = [];
    try {
      const page = await browser.open(pathToFileURL(pageFile).href);
      for (const name of names) {
        if (name.startsWith(' ') || name.startsWith('.') || /[ .]\.dol$/.test(name)) continue; // the rule refuses these
        await page.evaluate((asked) => window.offer(asked), name);
        const file = await page.download('#link');
        if (file.name !== name) changed.push(`${JSON.stringify(name)} → ${JSON.stringify(file.name)}`);
      }
    } finally {
      await browser.close();
    }
    console.log(`${engine}: ${changed.length} of the names changed`);
    for (const line of changed) console.log(`  ${line}`);
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
