// What the browser tests and the browser benchmark share: the browser engines
// behind one small interface, each started as this machine needs, and
// deterministic bytes.
//
//   const browser = await launch('firefox', folder);
//   const page = await browser.open(url);
//   await page.choose('#roms', [file]); await page.click('#create');
//   const { name, bytes } = await page.download('a.download');
//   await page.landedMeanwhile(1000); // [] when no other download came
//
// Downloads go through each browser's own download path into one folder, and
// each is taken out of it once read.
import assert from 'node:assert/strict';
import { execFile, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { unzipSync } from 'fflate';
import puppeteer from 'puppeteer-core';
import { Builder, By, Key } from 'selenium-webdriver';
import { checkZips } from './zip_check.mjs';

export const engines = ['chromium', 'firefox', 'webkit'];

const waitLimit = 30_000;
const pollInterval = 50;
const sleep = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

function onPath(...names) {
  for (const name of names) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).stdout.trim();
    if (found) return found;
  }
  return null;
}

// Chromium from CHROMIUM, or the first one on the PATH.
function chromiumPath() {
  const found = process.env.CHROMIUM ?? onPath('chromium', 'chromium-browser', 'google-chrome');
  if (!found) throw new Error('no Chromium found: install it (Debian: chromium) or set CHROMIUM');
  return found;
}

// A headless Chromium with a fresh profile in `folder`, kept from reaching
// out on its own behalf.
export function launchChromium(folder) {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(folder, 'profile')}`];
  // Chromium will not start as root inside its sandbox; users do not run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
}

function launchFirefox(folder, downloads, cores, language) {
  const executablePath = process.env.FIREFOX ?? onPath('firefox-esr', 'firefox');
  if (!executablePath) throw new Error('no Firefox found: install it (Debian: firefox-esr) or set FIREFOX');
  return puppeteer.launch({
    browser: 'firefox', executablePath, headless: true, userDataDir: path.join(folder, 'profile'),
    extraPrefsFirefox: {
      'browser.download.dir': downloads,
      'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream,application/zip',
      // The downloads panel, opening as a download ends, takes the keyboard's focus from the page.
      'browser.download.alwaysOpenPanel': false,
      // Firefox reports every core of the machine, whatever the process is pinned to.
      ...(cores ? { 'dom.maxHardwareConcurrency': cores } : {}),
      ...(language ? { 'intl.accept_languages': language } : {}),
    },
  });
}

// ---- downloads, as they land on disk ----

// Names a browser gives a download while it is still being written: Chromium
// writes `name.crdownload`, Firefox a `.part` file beside a placeholder; each
// renames it once complete.
const unfinished = (name) => /\.(crdownload|part)$/.test(name);

// Waits until one finished file, and nothing unfinished, is in `folder`, its
// size unchanged for `quiet` milliseconds; gives its name and bytes and
// removes it.
async function landed(folder, quiet = pollInterval) {
  const deadline = Date.now() + waitLimit;
  let last = null;
  let since = 0;
  for (;;) {
    const names = fs.readdirSync(folder);
    // A file gone between the listing and its size (Firefox renames its
    // placeholder as a download ends) means the folder is still changing.
    const sizes = names.map((name) => {
      try {
        return `${name}\0${fs.statSync(path.join(folder, name)).size}`;
      } catch (error) {
        if (error.code === 'ENOENT') return null;
        throw error;
      }
    });
    const state = names.length > 0 && !names.some(unfinished) && !sizes.includes(null)
      ? sizes.join('\0') : null;
    if (state !== last) since = Date.now();
    if (state !== null && state === last && Date.now() - since >= quiet) {
      if (names.length !== 1) throw new Error(`one click saved ${names.length} files: ${names.join(', ')}`);
      const file = path.join(folder, names[0]);
      const bytes = fs.readFileSync(file);
      fs.rmSync(file);
      return { name: names[0], bytes };
    }
    last = state;
    if (Date.now() > deadline) {
      throw new Error(`no download landed within ${waitLimit / 1000} s; the folder holds [${names.join(', ')}]`);
    }
    await sleep(pollInterval);
  }
}

// Waits until `count` downloads are in `folder`, none still being written
// and their sizes unchanged for `quiet` milliseconds; gives their paths,
// sorted by name, and leaves them there.
async function allLanded(folder, count, seconds, quiet) {
  const deadline = Date.now() + seconds * 1000;
  let last = null;
  let since = 0;
  for (;;) {
    const names = fs.readdirSync(folder).sort();
    const state = names.length >= count && !names.some(unfinished)
      ? names.map((name) => `${name}\0${fs.statSync(path.join(folder, name)).size}`).join('\0') : null;
    if (state !== last) since = Date.now();
    if (state !== null && state === last && Date.now() - since >= quiet) return names.map((name) => path.join(folder, name));
    last = state;
    if (Date.now() > deadline) {
      throw new Error(`${names.length} of ${count} downloads landed within ${seconds} s: [${names.join(', ')}]`);
    }
    await sleep(pollInterval);
  }
}

function clearFolder(folder) {
  for (const name of fs.readdirSync(folder)) fs.rmSync(path.join(folder, name), { force: true });
}

// What lands in `folder` within `milliseconds`, begun or finished, taken out once read.
async function nothingMore(folder, milliseconds) {
  await sleep(milliseconds);
  const names = fs.readdirSync(folder);
  clearFolder(folder);
  return names;
}

// ---- Chromium and Firefox, through puppeteer-core ----

// Every request that a puppeteer page makes, and every error it reports, from now on.
export function noteTraffic(page) {
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (entry) => entry.type() === 'error' && errors.push(entry.text()));
  return { requests, errors };
}

async function puppeteerBrowser(engine, folder, cores, language) {
  const downloads = path.join(folder, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const browser = engine === 'firefox' ? await launchFirefox(folder, downloads, cores, language) : await launchChromium(folder);
  if (engine === 'chromium') {
    const session = await browser.target().createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  return {
    engine,
    pid: browser.process().pid,
    async open(url) {
      const page = await browser.newPage();
      const { requests, errors } = noteTraffic(page);
      if (engine === 'chromium' && cores) {
        const session = await page.createCDPSession();
        await session.send('Emulation.setHardwareConcurrencyOverride', { hardwareConcurrency: cores });
      }
      // The browser's languages (navigator.languages) and Intl's own, as a person's settings give them.
      if (engine === 'chromium' && language) {
        const session = await page.createCDPSession();
        const base = language.split('-')[0];
        await session.send('Network.setUserAgentOverride', { userAgent: await browser.userAgent(),
          acceptLanguage: base === language ? language : `${language},${base}` });
        await session.send('Emulation.setLocaleOverride', { locale: language });
      }
      await page.goto(url);
      return {
        async choose(selector, files) { await (await page.$(selector)).uploadFile(...files); },
        async type(selector, text) {
          await page.$eval(selector, (element) => { element.value = ''; });
          await page.type(selector, text);
        },
        click: (selector) => page.click(selector),
        // Chooses the option of `value` in a select, reached first as a person reaches it.
        async select(selector, value) {
          await page.focus(selector);
          await page.select(selector, value);
        },
        async press(selector, key) {
          await page.focus(selector);
          await page.keyboard.press(key);
        },
        evaluate: (fn, ...args) => page.evaluate(fn, ...args),
        async waitFor(fn, ...args) { await page.waitForFunction(fn, { timeout: waitLimit }, ...args); },
        async download(selector) {
          await page.click(selector);
          return landed(downloads);
        },
        async downloadBy(fn, ...args) {
          await page.evaluate(fn, ...args);
          return landed(downloads);
        },
        landedMeanwhile: (milliseconds) => nothingMore(downloads, milliseconds),
        allLanded: (count, seconds = 120) => allLanded(downloads, count, seconds, pollInterval),
        clearDownloads: () => clearFolder(downloads),
        async setViewport(width, height) {
          await page.setViewport({ width, height });
          return page.evaluate(() => window.innerWidth);
        },
        // Light or dark, as the system would ask for.
        colorScheme: (scheme) => page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]),
        async reload() { await page.reload(); },
        async screenshot(file) { await page.screenshot({ path: file, fullPage: true }); },
        errors: async () => errors,
        requests: async () => requests,
        close: () => page.close(),
      };
    },
    close: () => browser.close(),
  };
}

// ---- WebKit: WebKitGTK's MiniBrowser under WebKitWebDriver, through selenium-webdriver ----

function miniBrowserPath() {
  if (process.env.MINIBROWSER) return process.env.MINIBROWSER;
  for (const triplet of fs.readdirSync('/usr/lib')) {
    for (const api of ['webkit2gtk-4.1', 'webkitgtk-6.0']) {
      const candidate = path.join('/usr/lib', triplet, api, 'MiniBrowser');
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  throw new Error('no MiniBrowser found: install it (Debian: webkit2gtk-driver) or set MINIBROWSER');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    }).on('error', reject);
  });
}

// WebKitWebDriver tells nothing of the page's requests, so MiniBrowser is
// given this proxy, which notes and refuses every request that would leave
// the machine (file:, data: and blob: URLs never reach a proxy).
async function refusingProxy() {
  const seen = [];
  const server = http.createServer((request, response) => {
    seen.push(request.url);
    response.writeHead(403).end();
  });
  server.on('connect', (request, socket) => {
    seen.push(`https://${request.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { seen, port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Notes what the page reports as errors. WebKitWebDriver passes on no
// console, so this is installed once the page has loaded: an error while it
// loads goes unnoticed in WebKit.
function noteErrors() {
  const errors = [];
  window.brevantaTestErrors = errors;
  window.addEventListener('error', (event) => errors.push(event.message));
  window.addEventListener('unhandledrejection', (event) => errors.push(String(event.reason)));
  document.addEventListener('securitypolicyviolation', (event) =>
    errors.push(`refused by the Content-Security-Policy: ${event.violatedDirective} ${event.blockedURI}`));
  const consoleError = console.error.bind(console);
  console.error = (...args) => {
    errors.push(args.map(String).join(' '));
    consoleError(...args);
  };
}

async function webkitBrowser(folder, cores) {
  const downloads = path.join(folder, 'downloads');
  const home = path.join(folder, 'home');
  fs.mkdirSync(downloads, { recursive: true });
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  // MiniBrowser asks nothing and saves into the user's download folder, which
  // GLib reads from user-dirs.dirs.
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const [xvfbRun, webDriver] = [onPath('xvfb-run'), onPath('WebKitWebDriver')];
  if (!xvfbRun || !webDriver) throw new Error('no xvfb-run or WebKitWebDriver: install them (Debian: xvfb webkit2gtk-driver)');
  const proxy = await refusingProxy();
  const port = await freePort();
  // MiniBrowser needs a display; the driver and the display are one process group of our own.
  const server = spawn(xvfbRun, ['-a', webDriver, `--port=${port}`], {
    detached: true,
    stdio: ['ignore', 'ignore', 'pipe'],
    // WebKit reports a figure of its own, whatever the process is pinned to.
    env: { ...process.env, ...(cores ? { WTF_numberOfProcessorCores: String(cores) } : {}),
      HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'), XDG_DATA_HOME: path.join(home, '.local', 'share') },
  });
  let serverErrors = '';
  server.stderr.on('data', (chunk) => { serverErrors += chunk; });
  const stopServer = async () => {
    if (server.exitCode !== null || server.signalCode !== null) return;
    const exited = new Promise((resolve) => server.once('exit', resolve));
    process.kill(-server.pid, 'SIGTERM');
    await exited;
  };
  let driver;
  try {
    const serverUrl = `http://127.0.0.1:${port}`;
    for (const deadline = Date.now() + waitLimit; ; await sleep(pollInterval)) {
      if (server.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${serverErrors}`);
      if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${serverErrors}`);
      if (await fetch(`${serverUrl}/status`).then((response) => response.ok, () => false)) break;
    }
    driver = await new Builder().usingServer(serverUrl).withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': {
        binary: miniBrowserPath(),
        // The loopback host, where a test serves the page, is reached directly.
        args: ['--automation', `--proxy=http://127.0.0.1:${proxy.port}`, '--ignore-host=127.0.0.1'],
      },
    }).build();
  } catch (error) {
    await stopServer();
    await proxy.close();
    throw error;
  }
  const find = (selector) => driver.findElement(By.css(selector));
  return {
    engine: 'webkit',
    pid: server.pid, // the display's and the driver's group, MiniBrowser's processes among them
    async open(url) {
      const requestsBefore = proxy.seen.length;
      // Each page in a window of its own: MiniBrowser's view shrinks with
      // each download it has shown, and draws no more once it is gone.
      const before = await driver.getWindowHandle();
      await driver.switchTo().newWindow('window');
      const opened = await driver.getWindowHandle();
      await driver.switchTo().window(before);
      await driver.close();
      await driver.switchTo().window(opened);
      await driver.get(url);
      await driver.executeScript(noteErrors);
      return {
        // A file input takes its paths as typed text, one a line.
        async choose(selector, files) { await (await find(selector)).sendKeys(files.join('\n')); },
        async type(selector, text) {
          const field = await find(selector);
          await field.clear();
          if (text !== '') await field.sendKeys(text);
        },
        async click(selector) { await (await find(selector)).click(); },
        async select(selector, value) {
          await driver.executeScript((found) => document.querySelector(found).focus(), selector);
          await (await find(`${selector} option[value="${value}"]`)).click();
        },
        async press(selector, key) { await (await find(selector)).sendKeys(Key[key.toUpperCase()]); },
        evaluate: (fn, ...args) => driver.executeScript(fn, ...args),
        async waitFor(fn, ...args) {
          await driver.wait(() => driver.executeScript(fn, ...args), waitLimit);
        },
        // MiniBrowser writes a Blob's download under its final name, so only a
        // pause in its growth tells that it is complete. Read too early, the
        // file is short and fails the byte comparison: a false failure, never
        // a false pass.
        async download(selector) {
          await (await find(selector)).click();
          return landed(downloads, 250);
        },
        async downloadBy(fn, ...args) {
          await driver.executeScript(fn, ...args);
          return landed(downloads, 250);
        },
        landedMeanwhile: (milliseconds) => nothingMore(downloads, milliseconds),
        allLanded: (count, seconds = 120) => allLanded(downloads, count, seconds, 500),
        clearDownloads: () => clearFolder(downloads),
        colorScheme() { throw new Error('WebKitWebDriver can not ask for a color scheme'); },
        async reload() {
          await driver.navigate().refresh();
          await driver.executeScript(noteErrors);
        },
        // MiniBrowser's window has a least width of its own, so the width may stay wider.
        async setViewport(width, height) {
          await driver.manage().window().setRect({ width, height });
          return driver.executeScript(() => window.innerWidth);
        },
        async screenshot(file) { fs.writeFileSync(file, await driver.takeScreenshot(), 'base64'); },
        errors: () => driver.executeScript(() => window.brevantaTestErrors),
        requests: async () => proxy.seen.slice(requestsBefore),
        async close() { await driver.get('about:blank'); },
      };
    },
    async close() {
      try {
        await driver.quit();
      } finally {
        await stopServer();
        await proxy.close();
      }
    },
  };
}

// A browser of the given engine, its profile, downloads and home in `folder`;
// `pid` is the process that all of its processes descend from.
// `cores`: the cores that the page is told of, as on a machine that has so
// many (unset, Chromium counts those it is pinned to, with taskset).
// `language`: the browser's own language ("pt-BR"), in Chromium and Firefox
// (unset, the machine's).
export function launch(engine, folder, { cores, language } = {}) {
  if (engine === 'webkit') {
    if (language) throw new Error('WebKitWebDriver can not be given a language');
    return webkitBrowser(folder, cores);
  }
  if (engine === 'chromium' || engine === 'firefox') return puppeteerBrowser(engine, folder, cores, language);
  throw new Error(`no such browser engine: ${engine} (${engines.join(', ')})`);
}

// Deterministic bytes, every value from 0x00 to 0xFF among them.
export function pattern(size, seed) {
  const bytes = new Uint8Array(size);
  let state = (0x9e3779b9 ^ seed) >>> 0;
  for (let i = 0; i < size; i += 1) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

// A data file's header of the known version, claiming these segment lengths.
export function dataFileHeader(head, middle, tail) {
  const header = Buffer.alloc(16);
  [head, middle, tail].forEach((length, i) => header.writeInt32BE(length, 4 * i));
  header.set([1, 5, 0, 3], 12);
  return header;
}

// A data file of the given segments (bytes).
export function dataFileOf(head, middle, tail) {
  return Buffer.concat([dataFileHeader(head.length, middle.length, tail.length), head, middle, tail]);
}

// ---- a library of ROMs, and what the page gives of it ----

// `count` ROMs in `folder`/library that fill the cartridge area with bytes
// that do not compress, so that the zip parts are as large as the DOLs, each
// differing from the next in its first bytes; with the names of their DOLs
// and the console program's DOLs of them (nativeDols), made with
// `folder`/brevanta.bin.
export async function libraryOf(folder, count, program) {
  const romFolder = path.join(folder, 'library');
  fs.mkdirSync(romFolder, { recursive: true });
  const rom = Buffer.from(pattern(4 * 1024 * 1024, 10));
  const files = [];
  for (let index = 0; index < count; index += 1) {
    const file = path.join(romFolder, `Game ${String(index + 1).padStart(3, '0')} (World).md`);
    rom.writeUInt32BE(index, 0);
    fs.writeFileSync(file, rom);
    files.push(file);
  }
  return { files, dols: files.map((file) => `${path.basename(file, '.md')}.dol`),
    native: await nativeDols(program, folder, files) };
}

// Every entry of the zips, in order, once each zip is whole to readers that
// check both its local headers and its directory (zip_check.mjs): the names,
// sizes and CRC-32s they read are those of the bytes that fflate unpacks.
export function zipEntries(files) {
  const listed = checkZips(files).flat();
  const entries = files.flatMap((file) => Object.entries(unzipSync(fs.readFileSync(file))).map(([name, bytes]) => ({ name, bytes })));
  const read = entries.map(({ name, bytes }) => ({ name, size: bytes.length, crc: zlib.crc32(bytes) }));
  if (JSON.stringify(read) !== JSON.stringify(listed)) {
    throw new Error(`the zips' entries, read two ways, differ: ${JSON.stringify(listed)} against ${JSON.stringify(read)}`);
  }
  return entries;
}

// Files of a test in folders of their own under `folder` (one name may stand
// in two of them): { name: bytes } → paths.
export function filesIn(folder, prefix, named) {
  const own = fs.mkdtempSync(path.join(folder, prefix));
  return Object.entries(named).map(([name, bytes], index) => {
    fs.mkdirSync(path.join(own, String(index)));
    const at = path.join(own, String(index), name);
    fs.writeFileSync(at, bytes);
    return at;
  });
}

// `body(page)` on a page of `browser` opened at `url`, its downloads cleared
// before and after; then it threw no error and asked the network for nothing.
export async function onPageOf(browser, url, body) {
  const page = await browser.open(url);
  try {
    page.clearDownloads();
    await body(page);
    assert.deepEqual(await page.errors(), []);
    const elsewhere = (await page.requests()).filter((asked) => !/^(file|data|blob):/.test(asked));
    assert.deepEqual(elsewhere, [], 'the page made no network request');
  } finally {
    page.clearDownloads();
    await page.close();
  }
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Whether `bytes` are the program's DOL, as nativeDols gives it; says how they differ.
export function differenceFromProgram(bytes, expected) {
  if (bytes.length !== expected.size) return `${bytes.length} bytes, the program's DOL has ${expected.size}`;
  return sha256(bytes) === expected.sha256 ? null : 'the bytes differ from the program\'s DOL';
}

// Zip parts by their number, as the page names them (downloads end in any order).
const partNumber = (file) => Number(/-part-(\d+)\.zip$/.exec(path.basename(file))?.[1] ?? 0);
export const inPartOrder = (files) => [...files].sort((a, b) => partNumber(a) - partNumber(b));

// ---- for the batch tests and the benchmark, in Chromium ----

// Every download of a page, as Chromium's own download path saves it: each
// file lands under its id in `folder` and is listed with its suggested name
// once its last byte is in.
export async function watchDownloads(page, folder) {
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: folder, eventsEnabled: true });
  const names = new Map();
  const done = [];
  let waiting = [];
  session.on('Browser.downloadWillBegin', (event) => names.set(event.guid, event.suggestedFilename));
  session.on('Browser.downloadProgress', (event) => {
    if (event.state !== 'completed' && event.state !== 'canceled') return;
    done.push({ name: names.get(event.guid), file: path.join(folder, event.guid), canceled: event.state === 'canceled' });
    waiting = waiting.filter(({ count, resolve }) => done.length < count || (resolve(), false));
  });
  return {
    done,
    // Resolves once `count` downloads have ended in all; fails after `seconds`.
    until: (count, seconds = 60) => new Promise((resolve, reject) => {
      if (done.length >= count) {
        resolve();
        return;
      }
      const timer = setTimeout(() => reject(new Error(`${done.length} of ${count} downloads arrived: ` +
        `${done.map((d) => d.name).join(', ')}; begun: ${[...names.values()].join(', ')}`)), seconds * 1000);
      waiting.push({ count, resolve: () => { clearTimeout(timer); resolve(); } });
    }),
  };
}

// ---- the origin-private file system, where a page on a loopback port saves ----
// Runs in the page: the script `stub` runs first in every worker of `role`
// started from then on. The page's script is minified, so a worker is known
// by its name, given as it starts from the script's Blob made just before.
export function prependToWorkers(role, stub) {
  const NativeBlob = Blob;
  const NativeWorker = Worker;
  let lastScript = null;
  window.Blob = class extends NativeBlob {
    constructor(parts, options) {
      super(parts, options);
      if (options?.type === 'text/javascript') lastScript = parts;
    }
  };
  window.Worker = class extends NativeWorker {
    constructor(url, options) {
      super(options?.name === role
        ? URL.createObjectURL(new NativeBlob([stub, ...lastScript], { type: 'text/javascript' })) : url, options);
    }
  };
}

// Functions that run in the page: page.evaluate(privateFolderHashes, 'sd-card').

// Headless Chromium cannot answer a picker: these give a folder or a file of the private file system.
export function pickersInPrivateFolder() {
  const root = () => navigator.storage.getDirectory();
  window.showDirectoryPicker = async () => (await root()).getDirectoryHandle('sd-card', { create: true });
  window.showSaveFilePicker = async ({ suggestedName }) => (await root()).getFileHandle(suggestedName, { create: true });
}

// Each file of the private folder `name`, with the SHA-256 of its bytes.
export async function privateFolderHashes(name) {
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
  const folder = await (await navigator.storage.getDirectory()).getDirectoryHandle(name);
  const found = {};
  for await (const [entry, handle] of folder.entries()) {
    found[entry] = hex(await crypto.subtle.digest('SHA-256', await (await handle.getFile()).arrayBuffer()));
  }
  return found;
}

// The size of the private file `name`; 0 when there is none.
export async function privateFileSize(name) {
  const root = await navigator.storage.getDirectory();
  return root.getFileHandle(name).then(async (file) => (await file.getFile()).size, () => 0);
}

// The pages's folder served on a loopback port, for what a page opened from
// disk may not use (the origin-private file system).
// `port`: the one to serve on, as a second version of a page is served on its first one's origin.
export function serveFolder(folder, port = 0) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.webmanifest': 'application/manifest+json',
    '.svg': 'image/svg+xml' };
  const server = http.createServer((request, response) => {
    const asked = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    // A folder is its index.html, as static hosts serve it.
    const file = path.join(folder, path.normalize(asked.endsWith('/') ? `${asked}index.html` : asked));
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' }).end(bytes);
    });
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve({
    origin: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    close: () => new Promise((done) => {
      server.close(done);
      server.closeAllConnections();
    }),
  })));
}

// The size and SHA-256 of the console program's DOL for each ROM (paths),
// made with the brevanta.bin of `folder`, several runs at a time.
export async function nativeDols(program, folder, roms) {
  const made = new Array(roms.length);
  let next = 0;
  const runner = async () => {
    for (let index = next++; index < roms.length; index = next++) {
      const dol = path.join(folder, `native-${index}.dol`);
      await new Promise((resolve, reject) => {
        const run = execFile(program, [path.resolve(roms[index])], { cwd: folder }, (error) =>
          (error ? reject(error) : resolve()));
        run.stdin.end(`${path.basename(dol)}\n`);
      });
      const bytes = fs.readFileSync(dol);
      fs.rmSync(dol);
      made[index] = { size: bytes.length, sha256: createHash('sha256').update(bytes).digest('hex') };
    }
  };
  await Promise.all(Array.from({ length: Math.min(8, os.availableParallelism()) }, runner));
  return made;
}
