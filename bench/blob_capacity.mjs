#!/usr/bin/env node
// How much a page opened from disk can hold in Blobs, in each browser here:
// it makes Blobs of 64 MiB, keeps every one, and reads the last byte of each
// (a browser that cannot hold a Blob says so only when it is read), up to 4 GiB.
// This chose the size of the page's zip parts (see docs/web-page.md).
//
//   node bench/blob_capacity.mjs [--browsers chromium,firefox,webkit]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import { launchChromium } from '../tests/browser.mjs';

const { values: options } = parseArgs({
  options: { browsers: { type: 'string', default: 'chromium,firefox,webkit' } },
});
const MiB = 1024 * 1024;
const step = 64 * MiB;
const limit = 4096 * MiB;

// Runs in the page; ends by calling `done` with what it held.
function fill(stepSize, most, done) {
  (async () => {
    const held = [];
    const bytes = new Uint8Array(stepSize).fill(0x5a);
    let total = 0;
    while (total < most) {
      const blob = new Blob([bytes]);
      try {
        await blob.slice(blob.size - 1).arrayBuffer();
      } catch (error) {
        return `${total / 1048576} MiB, then ${error.name}`;
      }
      held.push(blob);
      total += stepSize;
    }
    try {
      await held[0].slice(0, 1).arrayBuffer();
    } catch (error) {
      return `${total / 1048576} MiB, then the first one could not be read again: ${error.name}`;
    }
    return `${total / 1048576} MiB and more (stopped there)`;
  })().then(done, (error) => done(`failed: ${error.message}`));
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'brevanta-blobs-'));
const page = path.join(folder, 'page.html');
fs.writeFileSync(page, '<!doctype html><title>Blobs</title>');
const url = pathToFileURL(page).href;

async function withPuppeteer(browser) {
  try {
    const tab = await browser.newPage();
    await tab.goto(url);
    return await tab.evaluate(`new Promise((resolve) => (${fill})(${step}, ${limit}, resolve))`);
  } finally {
    await browser.close();
  }
}

// WebKitGTK through its WebDriver, spoken to directly.
async function withWebKit() {
  const port = 4444 + Math.floor(Math.random() * 1000);
  const driver = spawn('xvfb-run', ['-a', 'WebKitWebDriver', `--port=${port}`], { stdio: 'ignore' });
  const call = async (method, where, body) => {
    const response = await fetch(`http://127.0.0.1:${port}${where}`, {
      method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body),
    });
    return (await response.json()).value;
  };
  try {
    for (let tries = 0; ; tries += 1) {
      try {
        await call('GET', '/status');
        break;
      } catch (error) {
        if (tries > 50) throw error;
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
    const session = await call('POST', '/session', { capabilities: { alwaysMatch: {
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', args: ['--automation'] },
    } } });
    const id = session.sessionId;
    try {
      await call('POST', `/session/${id}/timeouts`, { script: 600_000 });
      await call('POST', `/session/${id}/url`, { url });
      return await call('POST', `/session/${id}/execute/async`, {
        script: `(${fill})(${step}, ${limit}, arguments[arguments.length - 1]);`, args: [],
      });
    } finally {
      await call('DELETE', `/session/${id}`);
    }
  } finally {
    driver.kill();
  }
}

const run = {
  chromium: () => launchChromium(folder).then(withPuppeteer),
  firefox: () => puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true })
    .then(withPuppeteer),
  webkit: withWebKit,
};
try {
  for (const name of options.browsers.split(',')) {
    try {
      console.log(`${name}: ${await run[name]()}`);
    } catch (error) {
      console.log(`${name}: could not measure: ${error.message}`);
    }
  }
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
