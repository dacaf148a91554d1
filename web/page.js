// The page around the tool: it gathers the files, has the workers make and
// pack the DOLs, and only draws: it holds the chosen files (never their
// bytes), a few recent DOLs, and of the zip the part being made and the last
// one handed over.
'use strict';

(() => {
  const rules = brevantaFiles;
  const MiB = 1024 * 1024;
  // A zip part holds at most this much; the README says why (what the browsers hold).
  const partLimit = 64 * MiB;
  // Parts handed over to the browser's download and still held, for a second click.
  const partsHeld = 1;
  // Recent DOLs held for their own download; any other is made again at the click.
  const dolsHeld = 4;
  // A zip without its 64-bit extension (fflate writes none) ends at 4 GiB.
  const zipLimit = 4096 * MiB;

  // The most that one DOL may take in a zip: the segments and the ROM as if
  // they did not compress at all (with deflate's own few bytes for each
  // 64 KiB), the filler of 0xFF bytes, which deflates over 1,000 to 1, at a
  // quarter of that, and the entry's records. A ROM of unknown size counts as a full area.
  function zipRoom(layout, romSize = layout.area) {
    const filler = layout.area - Math.min(romSize, layout.area);
    const unpacked = layout.total - filler;
    return unpacked + Math.ceil(unpacked / 1000) + Math.ceil(filler / 256) + 4096;
  }
  // One compressor for each core the browser reports, up to 16: deflating a
  // DOL takes some 20 times as long as making it, so the run worker takes
  // little from them, while each compressor holds some 15 MiB.
  const compressorCount = Math.min(16, Math.max(1, navigator.hardwareConcurrency || 2));
  // DOLs made and not yet delivered: enough to keep every compressor busy.
  const maxInFlight = compressorCount + 4;
  // ROMs asked for ahead of the one being made, so that their reads overlap the runs.
  const romsAhead = 4;

  const byId = (id) => document.getElementById(id);
  const dataFileInput = byId('data-file');
  const romsInput = byId('roms');
  const createButton = byId('create');
  const message = byId('message');
  const results = byId('results');
  const allDownloads = byId('all');
  const progressArea = byId('progress-area');
  const progressBar = byId('progress');
  const progressText = byId('progress-text');
  const cancelButton = byId('cancel');
  const question = byId('question');

  document.querySelector('label[for=roms]').textContent = `ROM files (${rules.romKindsText})`;

  // Only the ways of saving that this browser offers.
  for (const choice of document.querySelectorAll('[data-needs]')) {
    if (typeof window[choice.dataset.needs] !== 'function') choice.remove();
  }

  // ---- the workers ----

  function startWorker(role, ...parts) {
    const code = new Blob(parts.map((part) => `${workerCode[part]}\n;\n`), { type: 'text/javascript' });
    const worker = new Worker(URL.createObjectURL(code));
    const waiting = new Map();
    let next = 0;
    worker.onmessage = ({ data }) => {
      const { resolve, reject } = waiting.get(data.id);
      waiting.delete(data.id);
      if (data.error) reject(Object.assign(new Error(data.error), { name: data.errorName }));
      else resolve(data);
    };
    worker.onerror = (event) => {
      event.preventDefault();
      for (const { reject } of waiting.values()) reject(new Error(event.message || 'a worker stopped'));
      waiting.clear();
    };
    const call = (request, transfer = []) => new Promise((resolve, reject) => {
      const id = next;
      next += 1;
      waiting.set(id, { resolve, reject });
      worker.postMessage({ ...request, id }, transfer);
    });
    call({ type: 'role', role });
    return { call, load: () => waiting.size };
  }

  const runWorker = startWorker('run', 'fflate', 'files', 'tool', 'worker');
  let compressors = null;
  let zipWorker = null;
  // Started one at a time once a data file is chosen: started all at once at
  // the click, they would hold the page's thread for tens of milliseconds.
  function startCompressors() {
    compressors ??= [];
    if (compressors.length < compressorCount) {
      compressors.push(startWorker('compress', 'fflate', 'worker'));
      setTimeout(startCompressors);
    }
  }
  function compress(request, transfer) {
    if (!compressors?.length) startCompressors();
    const idlest = compressors.reduce((best, worker) => (worker.load() < best.load() ? worker : best));
    return idlest.call(request, transfer);
  }
  function zip(request, transfer) {
    zipWorker ??= startWorker('zip', 'fflate', 'worker');
    return zipWorker.call(request, transfer);
  }

  // ---- small helpers ----

  function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  }

  // An error's message inside a sentence of the page's own, its full stop left out.
  const asClause = (error) => error.message.replace(/\.$/, '');

  function say(text, focus) {
    message.textContent = text;
    if (focus) focus.focus();
  }

  const sizeText = (bytes) => {
    if (bytes < 1024) return `${bytes} B`;
    const [value, unit] = bytes < MiB ? [bytes / 1024, 'KiB'] : [bytes / MiB, 'MiB'];
    return `${Number(value.toFixed(value < 10 ? 2 : 1))} ${unit}`;
  };

  // A Blob's URL, given up a minute later: the browser's download has its Blob by then.
  function blobUrl(blob) {
    const url = URL.createObjectURL(blob);
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return url;
  }

  // ---- choosing files ----

  let dataFile = null; // { file, ready, problem }: ready once the run worker holds it
  let items = []; // one for each ROM file chosen, in order
  let romsRead = Promise.resolve();

  // The worker holds the data file last sent: each is sent once the one before it is.
  let dataFileSent = Promise.resolve();

  // The page reads each file and hands its bytes over: WebKit lets no worker read a File.
  function setDataFile(file) {
    dataFileInput.removeAttribute('aria-invalid');
    say('');
    // What was made from the data file before can not be made again from this one.
    if (items.some((item) => item.details)) {
      forgetDols();
      items.forEach(clearRow);
      say('The data file changed: press the button to make the DOLs with this one.');
    }
    const ready = dataFileSent.then(async () => {
      const bytes = file ? await file.arrayBuffer() : null;
      return runWorker.call({ type: 'data', bytes }, bytes ? [bytes] : []);
    });
    dataFileSent = ready.catch(() => {});
    dataFile = file ? { file, ready, problem: null } : null;
    if (!file) return;
    startCompressors();
    const chosen = dataFile;
    file.slice(0, rules.dataFileProbeSize).arrayBuffer().then((start) => {
      chosen.problem = rules.dataFileProblem(file.name, new Uint8Array(start));
      if (chosen.problem && dataFile === chosen) askForDataFile(chosen.problem);
    });
  }

  // The ROM's name turned into a DOL's that every file system and browser
  // takes, made unique with " (2)", " (3)"… A ROM the page refuses is named,
  // but keeps no name from the ROMs after it.
  function outputNames() {
    const taken = new Set();
    for (const item of items) {
      const romName = item.romName || item.file.name;
      let name = rules.dolNameFor(romName);
      if (!item.problem) {
        for (let n = 2; taken.has(rules.sameNameKey(name)); n += 1) name = rules.dolNameFor(romName, ` (${n})`);
        taken.add(rules.sameNameKey(name));
      }
      item.nameInput.value = name;
    }
  }

  // A compact row: the ROM, the DOL's name, and later the outcome, the size,
  // the download, and the lines and the layout folded away.
  function row(file, index) {
    const nameInput = element('input', { type: 'text', class: 'output-name', id: `output-name-${index}`,
      autocomplete: 'off', spellcheck: 'false' });
    const outcome = element('span', { class: 'status' });
    const li = element('li', { class: 'result', 'data-rom': file.name },
      element('div', { class: 'row' },
        element('p', { class: 'rom' }, element('span', { class: 'visually-hidden' }, 'ROM: '), file.name),
        element('span', { class: 'name' },
          element('label', { for: nameInput.id }, 'DOL',
            element('span', { class: 'visually-hidden' }, ` made from ${file.name}, ROM ${index + 1}`)),
          nameInput),
        outcome));
    const item = { file, li, nameInput, outcome, details: null, romName: null, romSize: file.size,
      problem: rules.romProblem(file.name) };
    nameInput.addEventListener('input', () => renamed(item));
    return item;
  }

  function forgetDols() {
    recentDols.clear();
    spareBlocks.length = 0;
    for (const part of parts) if (part.url) URL.revokeObjectURL(part.url);
    parts = [];
    allDownloads.replaceChildren();
  }

  // Rows are made a slice at a time, so that a thousand ROMs keep the page responsive.
  const rowsAtOnce = 100;
  // A list longer than this renders only the rows near the view (see index.html).
  const longList = 100;

  function setRoms(files) {
    forgetDols();
    say('');
    items = [];
    results.replaceChildren();
    results.classList.toggle('long', files.length > longList);
    const read = (async () => {
      for (let at = 0; at < files.length; at += rowsAtOnce) {
        if (at > 0) {
          await new Promise((resolve) => setTimeout(resolve));
          if (romsRead !== read) return; // other ROMs were chosen meanwhile
        }
        const slice = files.slice(at, at + rowsAtOnce).map((file, index) => row(file, at + index));
        items.push(...slice);
        results.append(...slice.map((item) => item.li));
      }
      await inspectZips(() => romsRead !== read);
    })().then(() => {
      if (romsRead === read) outputNames(); // unless other ROMs were chosen meanwhile
    });
    romsRead = read;
  }

  // A zip's ROM names the DOL: one zip at a time is read, and the worker keeps nothing.
  async function inspectZips(replaced) {
    for (const item of items) {
      if (item.problem || rules.kindOf(item.file.name) !== 'zip') {
        item.romName = item.file.name;
        continue;
      }
      const bytes = await item.file.arrayBuffer();
      if (replaced()) return;
      const found = await runWorker.call({ type: 'inspect', file: item.file.name, bytes }, [bytes]);
      item.romName = found.romName ?? null;
      item.romSize = found.romSize;
      item.problem = found.problem ?? null;
    }
  }

  dataFileInput.addEventListener('change', () => setDataFile(dataFileInput.files[0]));
  romsInput.addEventListener('change', () => setRoms([...romsInput.files]));

  // Dropped files: brevanta.bin is the data file, every other file a ROM.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    if (busy) {
      say('The DOLs are being made: wait for them, or cancel, before choosing other files.');
      return;
    }
    const dropped = [...event.dataTransfer.files];
    const dataFiles = dropped.filter((file) => rules.isDataFileName(file.name));
    const data = dataFiles.length === 1 ? dataFiles[0] : null;
    const roms = dropped.filter((file) => !dataFiles.includes(file));
    const chosen = (list) => {
      const transfer = new DataTransfer();
      list.forEach((file) => transfer.items.add(file));
      return transfer.files;
    };
    if (data) {
      dataFileInput.files = chosen([data]);
      setDataFile(data);
    }
    if (roms.length > 0) {
      romsInput.files = chosen(roms);
      setRoms(roms);
    }
    if (dataFiles.length > 1) {
      askForDataFile(`${dataFiles.map((file) => file.name).join(' and ')} were dropped together: drop or choose just one of them as the data file.`);
    }
  });

  // ---- showing outcomes ----

  // A DOL is saved under the name it was made with: a row whose name is
  // changed afterwards is taken back, so that no other name is shown.
  function renamed(item) {
    if (!item.details) return;
    recentDols.delete(item);
    clearRow(item);
    say(`The DOL of ${item.file.name} has a new name: press the button to make it under that name.`);
  }

  function clearRow(item) {
    item.li.classList.remove('made', 'failed', 'skipped');
    item.outcome.replaceChildren();
    item.details?.remove();
    item.details = null;
  }

  // The tool's lines, folded away unless they tell of a failure.
  function showLines(item, lines, failed, ...more) {
    const shown = element('div', { class: 'lines' });
    lines.forEach((text, index) => {
      const last = index === lines.length - 1;
      shown.append(element('p', { class: last && failed ? 'line failure' : 'line' }, text));
    });
    item.details = element('details', failed ? { open: '' } : {},
      element('summary', {}, 'Details'), shown, ...more);
    item.li.append(item.details);
  }

  function showOutcome(item, kind, text, lines, ...more) {
    item.li.classList.add(kind);
    item.outcome.replaceChildren(element('span', { class: 'outcome' }, text));
    if (lines) showLines(item, lines, kind === 'failed', ...more);
  }

  // The five pieces of the DOL in proportion, the ROM's share of the cartridge area in it.
  function layoutPicture(layout) {
    const pieces = [['head', 'head segment'], ['area', 'cartridge area'], ['middle', 'middle segment'],
      ['record', 'cartridge record'], ['tail', 'tail segment']];
    const share = (layout.rom / layout.area) * 100;
    const filled = Math.round(share * 10) / 10;
    // A small ROM fills some of the area, never "0%".
    const filledText = layout.rom > 0 && filled === 0 ? 'under 0.1' : String(filled);
    const bar = element('div', { class: 'bar', 'aria-hidden': 'true' });
    const caption = element('figcaption');
    pieces.forEach(([key, label], index) => {
      const piece = element('span', { class: `piece ${key}`, title: `${label}: ${sizeText(layout[key])}` });
      piece.style.flexGrow = String(layout[key]);
      if (key === 'area') {
        const fill = element('span', { class: 'rom-fill' });
        fill.style.width = `${share}%`;
        piece.append(fill);
      }
      bar.append(piece);
      const text = key === 'area'
        ? `${label} ${sizeText(layout.area)}, the ROM (${sizeText(layout.rom)}) fills ${filledText}%`
        : `${label} ${sizeText(layout[key])}`;
      caption.append(element('span', { class: `swatch ${key}`, 'aria-hidden': 'true' }), text,
        index < pieces.length - 1 ? ' · ' : '');
    });
    return element('figure', { class: 'layout' }, bar, caption);
  }

  // ---- single downloads ----

  const recentDols = new Map(); // item → the DOL's bytes, oldest first
  // Blocks of DOLs no longer held, given back to the run worker to write the next DOLs into.
  const spareBlocks = [];
  const maxSpareBlocks = 8;

  function keep(item, dol) {
    recentDols.delete(item);
    recentDols.set(item, dol);
    while (recentDols.size > dolsHeld) {
      const oldest = recentDols.keys().next().value;
      if (spareBlocks.length < maxSpareBlocks) spareBlocks.push(recentDols.get(oldest));
      recentDols.delete(oldest);
    }
  }

  // A request to make one DOL, with a block to write it into when there is
  // one. The ROM is read here, when its turn comes, and its bytes go straight
  // to the worker: WebKit will not read a chosen file in a worker.
  async function makeDol(job) {
    let bytes;
    try {
      bytes = await job.item.file.arrayBuffer();
    } catch (error) {
      return { problem: `${job.item.file.name} could not be read: ${error.message}` };
    }
    const spare = spareBlocks.pop();
    return runWorker.call({ type: 'make', file: job.item.file.name, bytes, name: job.name, spare },
      spare ? [bytes, spare] : [bytes]);
  }

  // A DOL still held is offered at once; any other is made again first.
  function downloadLink(job) {
    const link = element('a', { class: 'download', href: '#', download: job.name }, 'Download',
      element('span', { class: 'visually-hidden' }, ` ${job.name}`));
    link.addEventListener('click', (event) => {
      const held = recentDols.get(job.item);
      if (held) {
        link.href = blobUrl(new Blob([held], { type: 'application/octet-stream' }));
        return;
      }
      event.preventDefault();
      makeDol(job).then((made) => {
        if (!made.dol) throw new Error(made.problem ?? made.lines.at(-1));
        keep(job.item, made.dol);
        link.click();
      }).catch((error) => say(`${job.name} could not be made again: ${error.message}`));
    });
    return link;
  }

  function showMade(job, made) {
    showOutcome(job.item, 'made', 'Created', made.lines, layoutPicture(made.layout));
    job.item.outcome.append(' ', element('span', { class: 'size' }, sizeText(made.size)), ' ',
      downloadLink(job));
  }

  // ---- making and delivering ----

  // Runs the jobs one after another in the run worker and hands each result
  // to `deliver`, with at most maxInFlight DOLs between made and delivered;
  // asks for no more once `control.stop` is set. The next ROMs are asked for
  // before the current one is made, so that their reads overlap the runs.
  async function pipeline(jobs, deliver, control) {
    const inFlight = new Set();
    const asked = [];
    let next = 0;
    const ask = () => {
      if (control.stop || next >= jobs.length) return;
      const job = jobs[next];
      next += 1;
      asked.push([job, makeDol(job)]);
    };
    for (let ahead = 0; ahead < romsAhead; ahead += 1) ask();
    while (asked.length > 0) {
      ask();
      const [job, making] = asked.shift();
      const made = await making;
      if (made.dol) made.size = made.dol.byteLength;
      // A DOL made after a cancel or a failure is not delivered.
      if (control.stop) break;
      const delivering = deliver(job, made).catch((error) => { control.stop ??= error; });
      inFlight.add(delivering);
      delivering.then(() => inFlight.delete(delivering));
      while (inFlight.size >= maxInFlight) await Promise.race(inFlight);
    }
    await Promise.all([...inFlight, ...asked.map(([, making]) => making.catch(() => {}))]);
  }

  // Deflates DOLs in the compressors, in parallel, and adds them to zips in
  // the jobs' order; `fileOf(key)` gives the file a zip streams into (none:
  // it becomes a Blob). A zip is begun with its first DOL and ended by `end(key)`.
  // A zip that the zip worker fails on (a write into its file, say) is given
  // up, once, and every later call on it gives that failure, so that no DOL
  // after it begins the zip anew; a DOL kept out at the zip's limit (a
  // RangeError) leaves the zip whole.
  function zipper(fileOf) {
    let turn = Promise.resolve();
    const open = new Set();
    const spoiled = new Map(); // key → the failure that ended it
    const inTurn = (step) => {
      const done = turn.then(step);
      turn = done.catch(() => {});
      return done;
    };
    const usable = (key) => {
      if (spoiled.has(key)) throw spoiled.get(key);
    };
    async function toZip(request, transfer) {
      try {
        return await zip(request, transfer);
      } catch (error) {
        if (error.name !== 'RangeError') {
          spoiled.set(request.zip, error);
          if (open.delete(request.zip)) await zip({ type: 'abort', zip: request.zip }).catch(() => {});
        }
        throw error;
      }
    }
    return {
      add(key, job, made) {
        const deflated = compress({ type: 'compress', name: job.name, dol: made.dol }, [made.dol]);
        deflated.catch(() => {});
        return inTurn(async () => {
          const entry = await deflated;
          made.dol = entry.dol; // back from the compressor
          usable(key);
          if (!open.has(key)) {
            await toZip({ type: 'begin', zip: key, file: fileOf(key), limit: zipLimit });
            open.add(key);
          }
          const { crc, size, flag, data } = entry;
          await toZip({ type: 'add', zip: key, name: job.name, crc, size, flag, data }, [data.buffer]);
        });
      },
      // Gives the zip's Blob (none when it went into a file, or took no DOL).
      end(key) {
        return inTurn(async () => {
          usable(key);
          if (!open.delete(key)) return null;
          const { blob } = await toZip({ type: 'end', zip: key });
          // A browser that cannot hold a Blob tells so only when it is read (here: WebKit
          // reads no Blob in a worker of a page opened from disk).
          if (blob?.size > 0) await blob.slice(blob.size - 1).arrayBuffer();
          return blob ?? null;
        });
      },
      abort(key) {
        return inTurn(async () => {
          if (open.delete(key)) await zip({ type: 'abort', zip: key });
        });
      },
    };
  }

  // The zip parts of the last batch: { number, count, jobs, url, link }.
  let parts = [];

  function partText(part, only) {
    if (only) return `Download all ${part.jobs.length} DOLs as one zip`;
    // A batch that stopped early, or whose last ROMs all failed, ends with a part before the last one planned.
    const endsEarly = part.endsBatch && part.number < part.count ? `; the last one, since ${part.endsBatch}` : '';
    const dols = part.jobs.length === 1 ? '1 DOL' : `${part.jobs.length} DOLs`;
    return `Download part ${part.number} of ${part.count} (${dols}${endsEarly})`;
  }

  function partLink(part, only) {
    if (part.link) return part.link;
    const name = only ? 'brevanta-dols.zip' : `brevanta-dols-part-${part.number}-of-${part.count}.zip`;
    const link = element('a', { class: 'download-all', href: part.url, download: name }, partText(part, only));
    if (part.number === 1) link.id = 'download-all';
    link.addEventListener('click', (event) => {
      if (part.url) return;
      // Handed over long ago and no longer held: made again, DOL by DOL.
      event.preventDefault();
      if (link.getAttribute('aria-busy') === 'true') return;
      link.setAttribute('aria-busy', 'true');
      remakePart(part).then(() => link.click())
        .catch((error) => say(`Part ${part.number} could not be made again: ${error.message}`))
        .finally(() => link.removeAttribute('aria-busy'));
    });
    part.link = link;
    allDownloads.append(link);
    return link;
  }

  // Holds a part for its link; of the others, only the last one handed over stays held.
  function holdPart(part, blob) {
    part.url = URL.createObjectURL(blob);
    if (part.link) part.link.href = part.url;
    const others = parts.filter((other) => other.url && other !== part);
    for (const old of others.slice(0, Math.max(0, others.length - partsHeld))) {
      URL.revokeObjectURL(old.url);
      old.url = null;
      old.link.href = '#';
    }
  }

  // A part hands itself over as soon as it is complete.
  function handOver(part, blob) {
    partLink(part, false);
    holdPart(part, blob);
    part.link.click();
  }

  async function remakePart(part) {
    const madeWith = dataFile;
    const zips = zipper(() => null);
    const key = `again-${part.number}`;
    const control = {};
    await pipeline(part.jobs, (job, made) => {
      if (!made.dol) throw new Error(made.problem ?? made.lines.at(-1));
      return zips.add(key, job, made);
    }, control);
    // Another data file or another batch meanwhile: this part is no longer the page's to offer.
    const replaced = () => dataFile !== madeWith || !parts.includes(part);
    if (control.stop || replaced()) {
      await zips.abort(key);
      throw control.stop ?? new Error('other files were chosen meanwhile');
    }
    const blob = await zips.end(key);
    if (replaced()) throw new Error('other files were chosen meanwhile');
    holdPart(part, blob);
  }

  // Where the DOLs go: into a folder, into one zip file, or into zip parts
  // (one part when they fit). Each gives deliver(job, made) and end(stopped).
  function folderDelivery(folder) {
    return {
      async deliver(job, made) {
        let file;
        try {
          file = await folder.getFileHandle(job.name, { create: true });
        } catch (error) {
          // A name that the folder's file system does not take fails that DOL alone.
          if (error.name !== 'TypeError') throw error;
          throw Object.assign(new Error(`${job.name} is not a name that the folder takes.`), { onlyThisDol: true });
        }
        const writable = await file.createWritable();
        try {
          await writable.write(made.dol);
          await writable.close();
        } catch (error) {
          await writable.abort().catch(() => {});
          throw new Error(`could not write ${job.name} into the folder ${folder.name}: ${error.message}`);
        }
      },
      passed() {},
      async end() {},
      done: (made) => `${made} DOLs saved into the folder ${folder.name}.`,
    };
  }

  function zipFileDelivery(file) {
    const zips = zipper(() => file);
    // The zipper gave up a zip file that it could not write: the browser keeps none of it.
    const told = (error) => {
      if (error.name === 'RangeError') throw error;
      throw new Error(`could not write the zip file ${file.name} (${asClause(error)}), so it holds none of the DOLs`);
    };
    return {
      deliver: (job, made) => zips.add('file', job, made).catch(told),
      passed() {},
      end: () => zips.end('file').catch(told),
      done: (made) => (made > 0 ? `${made} DOLs saved in one zip, ${file.name}.` : `No DOL was made, so ${file.name} holds none.`),
    };
  }

  // Each job's part: a part takes the next DOLs while the most room they may
  // need in the zip fits in it, so a part of small ROMs holds more of them.
  function planParts(jobs, layout) {
    let part = 0;
    let room = 0;
    for (const job of jobs) {
      const needed = zipRoom(layout, job.item.romSize);
      if (room > 0 && room + needed > partLimit) {
        part += 1;
        room = 0;
      }
      room += needed;
      job.part = part;
    }
  }

  // `jobs` carry their parts (planParts), so the number of parts is known before the first run.
  function partsDelivery(jobs) {
    const zips = zipper(() => null);
    const count = jobs.at(-1).part + 1;
    parts = Array.from({ length: count }, (_, index) => ({ number: index + 1, count, jobs: [], url: null }));
    const ending = [];
    const offer = (part, blob) => {
      if (!blob) return;
      if (count > 1) handOver(part, blob);
      else if (part.jobs.length > 1) {
        holdPart(part, blob);
        partLink(part, true);
      }
    };
    let failure = null; // a part that the browser could not hold: no later one is offered
    // A part is complete once the last of its jobs has passed, made or not.
    const passedPart = (job) => {
      const index = job.part;
      if (jobs[job.position + 1]?.part === index) return;
      ending.push(zips.end(index).then((blob) => failure || offer(parts[index], blob), (error) => {
        const part = count > 1 ? `zip part ${index + 1} of ${count}` : 'the zip';
        failure ??= new Error(`the browser could not hold ${part} (${asClause(error)})`);
      }));
    };
    return {
      async deliver(job, made) {
        const index = job.part;
        const adding = zips.add(index, job, made);
        // Ended before the next part's DOLs are added, so that none of them is shown as made once it fails.
        passedPart(job);
        await adding;
        if (failure) throw failure;
        parts[index].jobs.push(job);
      },
      passed: passedPart,
      end: async (stopped) => {
        await Promise.all(ending);
        if (failure) {
          await Promise.all(parts.map((_, index) => zips.abort(index)));
          throw failure;
        }
        // After a stop, or when the last ROMs failed, the last part with DOLs ends the batch.
        const last = parts.findLast((part) => part.jobs.length > 0);
        if (!last) return;
        last.endsBatch = stopped ? 'the batch stopped' : 'the ROMs after it could not be made';
        offer(last, await zips.end(last.number - 1));
        if (count > 1) last.link?.replaceChildren(partText(last, false));
      },
      done: () => '',
    };
  }

  const linkOnly = { deliver: async () => {}, passed() {}, end: async () => {}, done: () => '' };

  // Asks once what to do with DOLs whose names are already in the folder.
  function askReplaceOrSkip(names) {
    const listed = names.length > 5 ? `${names.slice(0, 5).join(', ')} and ${names.length - 5} more` : names.join(', ');
    byId('question-text').textContent = names.length === 1
      ? `The folder already holds ${listed}. Replace it with the new DOL, or keep it and skip that ROM?`
      : `The folder already holds ${names.length} files of these names: ${listed}. Replace them with the new DOLs, or keep them and skip those ROMs?`;
    question.hidden = false;
    byId('replace').focus();
    return new Promise((resolve) => {
      const answer = (event) => {
        question.hidden = true;
        byId('replace').removeEventListener('click', answer);
        byId('skip').removeEventListener('click', answer);
        resolve(event.target.id);
      };
      byId('replace').addEventListener('click', answer);
      byId('skip').addEventListener('click', answer);
    });
  }

  const exists = (folder, name) => folder.getFileHandle(name).then(() => true, () => false);

  function askForDataFile(text) {
    dataFileInput.setAttribute('aria-invalid', 'true');
    say(text, dataFileInput);
  }

  let control = null; // the batch under way

  async function createAll(delivery, place) {
    say('');
    forgetDols();
    await romsRead;
    // The names are taken at the click: they stay as they are until the batch ends.
    for (const item of items) item.nameInput.readOnly = true;
    if (!dataFile) {
      askForDataFile('Choose the data file brevanta.bin first: it comes with the emulator.');
      return;
    }
    if (dataFile.problem) {
      askForDataFile(dataFile.problem);
      return;
    }
    if (items.length === 0) {
      say('Choose one or more ROM files.', romsInput);
      return;
    }
    let target;
    try {
      target = await place;
    } catch (error) {
      if (error.name === 'AbortError') return; // no folder or file was chosen
      throw error;
    }
    const { layout } = await dataFile.ready;

    let jobs = [];
    let failed = 0;
    const taken = new Set();
    for (const item of items) {
      clearRow(item);
      const name = item.nameInput.value.trim();
      item.nameInput.value = name; // the name shown is the name saved
      // An empty name goes to the tool, which has a line of its own for it.
      const refusal = item.problem
        ?? (name !== '' ? rules.nameProblem(name) : null)
        ?? (name !== '' && taken.has(rules.sameNameKey(name))
          ? `${name} is the name of another DOL above; give each DOL a name of its own.` : null);
      if (refusal) {
        showOutcome(item, 'failed', 'Failed', [refusal]);
        failed += 1;
      } else {
        taken.add(rules.sameNameKey(name));
        jobs.push({ item, name });
      }
    }

    if (delivery === 'folder') {
      const present = [];
      for (const job of jobs) if (job.name !== '' && await exists(target, job.name)) present.push(job);
      if (present.length > 0 && await askReplaceOrSkip(present.map((job) => job.name)) === 'skip') {
        for (const job of present) {
          showOutcome(job.item, 'skipped', 'Skipped', [`${job.name} is already in the folder; it was kept.`]);
        }
        jobs = jobs.filter((job) => !present.includes(job));
      }
    }
    jobs.forEach((job, position) => { job.position = position; });

    // The room that the zip may need is known before the first run.
    let sink;
    if (delivery === 'folder') sink = folderDelivery(target);
    else if (delivery === 'zip-file') {
      const room = jobs.reduce((sum, job) => sum + zipRoom(layout, job.item.romSize), 0);
      if (room > zipLimit) {
        say(`A zip file holds at most 4 GiB, and these ${jobs.length} DOLs may take up to ${sizeText(room)}: save them into a folder, or make fewer at a time.`);
        return;
      }
      sink = zipFileDelivery(target);
    } else if (jobs.length > 1) {
      planParts(jobs, layout);
      sink = partsDelivery(jobs);
    }
    else sink = linkOnly; // one DOL is offered on its own, with no zip

    const total = items.length;
    let made = 0;
    const progress = () => {
      progressBar.max = total;
      progressBar.value = made + failed;
      progressText.textContent = `${made} of ${total} made${failed ? `, ${failed} not` : ''}`;
    };
    progress();
    progressArea.hidden = false;
    cancelButton.hidden = false;
    control = {};
    const ran = control;
    let askedForDataFile = false;
    try {
      await pipeline(jobs, async (job, result) => {
        if (result.askForDataFile) {
          askedForDataFile = true;
          ran.stop ??= 'data file';
          return;
        }
        if (!result.dol) {
          showOutcome(job.item, 'failed', 'Failed', result.problem ? [result.problem] : result.lines);
          failed += 1;
          progress();
          sink.passed(job);
          return;
        }
        try {
          await sink.deliver(job, result);
        } catch (error) {
          if (!error.onlyThisDol) throw error;
          showOutcome(job.item, 'failed', 'Failed', [error.message]);
          failed += 1;
          progress();
          return;
        }
        keep(job.item, result.dol);
        showMade(job, result);
        made += 1;
        progress();
      }, ran);
      await sink.end(ran.stop !== undefined).catch((error) => { ran.stop = error; });
    } finally {
      control = null;
      cancelButton.hidden = true;
    }
    if (askedForDataFile) {
      askForDataFile(`${dataFile.file.name} is empty: choose the data file that comes with the emulator.`);
      return;
    }
    if (ran.stop instanceof Error) {
      say(`Stopped after ${made} of ${total} DOLs: ${ran.stop.message}. ` +
        'Each DOL shown as created can still be downloaded on its own.');
    } else if (ran.stop === 'cancelled') {
      say(`Cancelled: ${made} of ${total} DOLs were made and saved; the others were not made.`);
    } else if (delivery !== 'links') {
      say('');
      allDownloads.append(element('p', {}, sink.done(made)));
    }
  }

  cancelButton.addEventListener('click', () => {
    if (control) control.stop ??= 'cancelled';
  });

  const pickers = {
    links: () => Promise.resolve(null),
    folder: () => window.showDirectoryPicker({ id: 'brevanta-dols', mode: 'readwrite' }),
    'zip-file': () => window.showSaveFilePicker({ suggestedName: 'brevanta-dols.zip',
      types: [{ description: 'Zip archive', accept: { 'application/zip': ['.zip'] } }] }),
  };

  // The button stays enabled, and so keeps the keyboard's focus, while a batch is under way.
  let busy = false;
  let runs = 0;
  createButton.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    // The batch keeps the files it began with.
    dataFileInput.disabled = true;
    romsInput.disabled = true;
    createButton.setAttribute('aria-disabled', 'true');
    results.setAttribute('aria-busy', 'true');
    const delivery = document.querySelector('input[name=delivery]:checked')?.value ?? 'links';
    try {
      // A picker needs the click itself, so it opens before anything is awaited.
      const place = pickers[delivery]();
      place.catch(() => {});
      await createAll(delivery, place);
    } catch (error) {
      say(`Something went wrong: ${error.message}`);
    } finally {
      runs += 1;
      results.dataset.runs = String(runs);
      results.setAttribute('aria-busy', 'false');
      createButton.removeAttribute('aria-disabled');
      dataFileInput.disabled = false;
      romsInput.disabled = false;
      for (const item of items) item.nameInput.readOnly = false;
      busy = false;
    }
  });
})();
