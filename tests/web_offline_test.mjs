// The web page put on a host, as an app people keep: in Chromium, visited
// once on a loopback server, then with the server stopped and the browser
// offline it opens again and makes the sample's DOL, byte for byte the
// console program's; the browser finds it installable; a second version
// served on the same origin takes over, drops the first one's cache, and
// the page says so once. In Firefox and WebKit the hosted page makes the
// DOL, and its service worker is registered, active and in control of the
// page, with the page's files in its cache.
//
//   BREVANTA_BROWSER=chromium BREVANTA_WEB_PAGE=build-web/web/index.html \
//     BREVANTA_DOL_PROGRAM=build/brevanta-dol node --test tests/web_offline_test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, launchChromium, serveFolder } from './browser.mjs';

const pageFile = path.resolve(process.env.BREVANTA_WEB_PAGE ?? 'build-web/web/index.html');
const program = path.resolve(process.env.BREVANTA_DOL_PROGRAM ?? 'build/brevanta-dol');
const engine = process.env.BREVANTA_BROWSER ?? 'chromium';
const sample = fileURLToPath(new URL('../sample/', import.meta.url));

let scratch;
let nativeDol;

before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), `brevanta-offline-${engine}-`));
  const run = spawnSync(program, ['sample-rom.bin'], { cwd: sample, input: `${path.join(scratch, 'native.dol')}\n` });
  assert.equal(run.status, 0, String(run.stdout));
  nativeDol = fs.readFileSync(path.join(scratch, 'native.dol'));
});

after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A copy of the page's folder, as a release of it put on a host.
function release(name) {
  const folder = path.join(scratch, name);
  fs.cpSync(path.dirname(pageFile), folder, { recursive: true });
  return folder;
}

// A second release of the page: another index.html, its service worker
// written anew by the build's own step, as the next version's build would,
// over every file of the folder but the service worker itself.
function nextRelease() {
  const next = release('second');
  fs.appendFileSync(path.join(next, 'index.html'), '<!-- the next release -->\n');
  const files = fs.readdirSync(next).filter((file) => file !== 'service_worker.js').sort();
  execFileSync(process.execPath, [fileURLToPath(new URL('../web/build/release_cache.mjs', import.meta.url)),
    fileURLToPath(new URL('../web/worker/service_worker.js', import.meta.url)), path.join(next, 'service_worker.js'),
    '1.0', next, ...files]);
  return next;
}

// Makes the sample's DOL on the page, and gives the bytes that land.
async function sampleDol(page) {
  await page.choose('#data-file', [path.join(sample, 'brevanta.bin')]);
  await page.choose('#roms', [path.join(sample, 'sample-rom.bin')]);
  await page.waitFor(() => document.querySelector('.output-name')?.value !== '');
  await page.click('#create');
  await page.waitFor(() => document.querySelector('#results').dataset.runs === '1');
  return page.download('li.result a.download');
}

const keptCaches = (page) => page.evaluate(() => caches.keys());

test(`the hosted page in ${engine}`, { timeout: 300_000 }, async (t) => {
  if (engine !== 'chromium') {
    // What another engine can show: the hosted page works, and its service worker takes it over.
    const server = await serveFolder(release('first'));
    const browser = await launch(engine, path.join(scratch, 'browser'));
    try {
      const page = await browser.open(`${server.origin}/index.html`);
      // The page's service worker is registered, active, in control of the
      // page, and keeps the page's files in one cache.
      const registered = await page.evaluate(() => new Promise((resolve) => {
        if (!('serviceWorker' in navigator)) resolve({ problem: 'no service workers here' });
        setTimeout(() => resolve({ problem: 'not in control within 20 s' }), 20_000);
        navigator.serviceWorker.ready.then(async (registration) => {
          while (!navigator.serviceWorker.controller) await new Promise((wait) => setTimeout(wait, 50));
          resolve({ script: registration.active.scriptURL, controller: navigator.serviceWorker.controller.scriptURL,
            caches: (await caches.keys()).length });
        });
      }));
      t.diagnostic(`service worker: ${JSON.stringify(registered)}`);
      const script = `${server.origin}/service_worker.js`;
      assert.deepEqual(registered, { script, controller: script, caches: 1 });
      const file = await sampleDol(page);
      assert.equal(file.name, 'sample-rom.dol');
      assert.ok(Buffer.from(file.bytes).equals(nativeDol), 'the DOL is the program\'s');
      assert.deepEqual(await page.errors(), []);
    } finally {
      await browser.close();
      await server.close();
    }
    return;
  }

  const first = release('first');
  let server = await serveFolder(first);
  const { port, origin } = server;
  const browser = await launchChromium(path.join(scratch, 'browser'));
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (entry) => entry.type() === 'error' && errors.push(entry.text()));
    await page.goto(`${origin}/index.html`);
    // The first visit: the service worker keeps the files and takes over the page.
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 30_000 });
    const firstCaches = await page.evaluate(() => caches.keys());
    assert.equal(firstCaches.length, 1);
    const session = await page.createCDPSession();
    const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
    assert.deepEqual(installabilityErrors, [], 'the browser finds the page installable');

    // No server and no network: the page opens from what it kept, and works.
    await server.close();
    await page.setOfflineMode(true);
    await page.reload();
    const downloads = path.join(scratch, 'downloads');
    fs.mkdirSync(downloads, { recursive: true });
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const wrapped = {
      choose: async (selector, files) => (await page.$(selector)).uploadFile(...files),
      waitFor: (fn) => page.waitForFunction(fn, { timeout: 30_000 }),
      click: (selector) => page.click(selector),
      async download(selector) {
        await page.click(selector);
        const deadline = Date.now() + 30_000;
        for (;;) {
          const names = fs.readdirSync(downloads).filter((name) => !name.endsWith('.crdownload'));
          if (names.length === 1 && fs.statSync(path.join(downloads, names[0])).size === nativeDol.length) {
            return { name: names[0], bytes: fs.readFileSync(path.join(downloads, names[0])) };
          }
          if (Date.now() > deadline) throw new Error(`no download landed: [${fs.readdirSync(downloads)}]`);
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      },
    };
    const file = await sampleDol(wrapped);
    assert.equal(file.name, 'sample-rom.dol');
    assert.ok(file.bytes.equals(nativeDol), 'the DOL made offline is the program\'s');

    // A second release on the same origin: it takes over at the next visit,
    // the first one's cache goes, and the page says so once.
    await page.setOfflineMode(false);
    server = await serveFolder(nextRelease(), port);
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#notice').textContent !== '', { timeout: 30_000 });
    assert.equal(await page.$eval('#notice', (e) => e.textContent),
      'A new version of this page is kept for use offline: reload the page to use it.');
    // The first one's cache goes as the second one takes over.
    await page.waitForFunction(async () => (await caches.keys()).length === 1, { timeout: 30_000 });
    const nextCaches = await keptCaches(page);
    assert.notEqual(nextCaches[0], firstCaches[0], 'the first release\'s cache is gone');
    await page.reload();
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
    assert.equal(await page.$eval('#notice', (e) => e.textContent), '', 'said once');
    assert.ok((await page.content()).includes('the next release'), 'the second release is the page now');
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
