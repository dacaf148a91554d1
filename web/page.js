// The page around the tool: it gathers the files, hands each ROM to the
// tool's own run (brevanta.js) and offers what the run made for download.
'use strict';

(() => {
  const romExtensions = ['.md', '.bin', '.gen', '.smd'];
  const dataFileName = 'brevanta.bin';
  const workFolder = '/work'; // the run's working directory: it holds brevanta.bin
  const romFolder = '/roms';

  const dataFileInput = document.getElementById('data-file');
  const romsInput = document.getElementById('roms');
  const createButton = document.getElementById('create');
  const message = document.getElementById('message');
  const results = document.getElementById('results');
  const allDownloads = document.getElementById('all');

  // Fresh memory of several MiB costs more to fault in than the whole run
  // takes, so one block, made ready when the data file is chosen, holds each
  // DOL in turn while the run writes it.
  let dolRoom = null;
  const maxDolRoom = 64 * 1024 * 1024;

  const tool = createBrevanta().then((module) => {
    // The in-memory file system would grow the DOL by an eighth at a time,
    // copying it whole each time. The run writes no other file.
    module.FS.filesystems.MEMFS.expandFileStorage = (node, capacity) => {
      const held = node.contents ? node.contents.length : 0;
      if (held >= capacity) return;
      const room = dolRoom && node.contents !== dolRoom && dolRoom.length >= capacity
        ? dolRoom : new Uint8Array(Math.max(capacity, 2 * held));
      if (node.usedBytes > 0) room.set(node.contents.subarray(0, node.usedBytes));
      node.contents = room;
    };
    module.FS.mkdir(workFolder);
    module.FS.mkdir(romFolder);
    module.FS.chdir(workFolder);
    return module;
  });

  let dataFile = null; // the data file's bytes, once read; also in the working folder
  let dataFileRead = Promise.resolve();
  let items = []; // one for each ROM file chosen, in order
  let romsRead = Promise.resolve();
  let downloadUrls = [];
  let runs = 0;

  const extensionOf = (name) => {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(dot).toLowerCase() : '';
  };
  const stemOf = (name) => {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  };
  const baseName = (path) => path.slice(path.lastIndexOf('/') + 1);
  const isRomName = (path) =>
    romExtensions.includes(extensionOf(baseName(path))) &&
    !path.startsWith('__MACOSX/') && !baseName(path).startsWith('._');

  function element(tag, attributes = {}, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
    node.append(...children);
    return node;
  }

  function say(text, focus) {
    message.textContent = text;
    if (focus) focus.focus();
  }

  function revokeDownloads() {
    downloadUrls.forEach((url) => URL.revokeObjectURL(url));
    downloadUrls = [];
    allDownloads.replaceChildren();
  }

  function downloadLink(blob, name, attributes, text) {
    const url = URL.createObjectURL(blob);
    downloadUrls.push(url);
    return element('a', { ...attributes, href: url, download: name }, text);
  }

  // ---- choosing files ----

  // One run on a small ROM, its DOL made ready for download, while the person
  // is still choosing: the browser compiles the run's code and readies its
  // download store on first use, which would otherwise fall on the first click.
  function warmUp(module) {
    const { blob } = make(module, { romName: 'warm-up.md', bytes: new Uint8Array(64 * 1024) }, 'warm-up.dol');
    if (blob) URL.revokeObjectURL(URL.createObjectURL(blob));
  }

  function setDataFile(file) {
    dataFile = null;
    dolRoom = null;
    dataFileInput.removeAttribute('aria-invalid');
    dataFileRead = Promise.resolve();
    if (!file) return;
    const read = Promise.all([file.arrayBuffer(), tool]).then(([buffer, module]) => {
      if (dataFileRead !== read) return; // another file was chosen meanwhile
      dataFile = new Uint8Array(buffer);
      // The run only reads it, so the file system may keep the page's own bytes.
      module.FS.writeFile(dataFileName, dataFile, { canOwn: true });
      // A header may claim more than any file holds: past the cap, the DOL grows as it is written.
      dolRoom = new Uint8Array(Math.min(module._brevanta_dol_size(), maxDolRoom)).fill(0);
      warmUp(module);
    });
    dataFileRead = read;
  }

  // A zip stands for the one ROM inside it, which also names the DOL.
  async function readRom(item) {
    const bytes = new Uint8Array(await item.file.arrayBuffer());
    if (extensionOf(item.file.name) !== '.zip') {
      item.romName = item.file.name;
      item.bytes = bytes;
      return;
    }
    let entries;
    try {
      entries = fflate.unzipSync(bytes, { filter: (entry) => isRomName(entry.name) });
    } catch (error) {
      item.problem = `${item.file.name} could not be opened as a zip: ${error.message}`;
      return;
    }
    const names = Object.keys(entries);
    if (names.length !== 1) {
      item.problem = names.length === 0
        ? `${item.file.name} holds no ROM (${romExtensions.join(', ')}).`
        : `${item.file.name} holds ${names.length} ROMs; put one ROM in each zip.`;
      return;
    }
    item.romName = baseName(names[0]);
    item.bytes = entries[names[0]];
  }

  // The ROM's name with .dol for its extension, made unique with " (2)", " (3)"…
  function outputNames() {
    const taken = new Set();
    for (const item of items) {
      const stem = stemOf(item.romName || item.file.name);
      let name = `${stem}.dol`;
      for (let n = 2; taken.has(name.toLowerCase()); n += 1) name = `${stem} (${n}).dol`;
      taken.add(name.toLowerCase());
      item.nameInput.value = name;
    }
  }

  function setRoms(files) {
    revokeDownloads();
    say('');
    items = files.map((file, index) => {
      const nameInput = element('input', { type: 'text', class: 'output-name', id: `output-name-${index}`,
        autocomplete: 'off', spellcheck: 'false' });
      const lines = element('div', { class: 'lines' });
      const li = element('li', { class: 'result', 'data-rom': file.name },
        element('p', { class: 'rom' }, element('span', { class: 'rom-label' }, 'ROM: '), file.name),
        element('label', { for: nameInput.id }, 'Name of the DOL',
          element('span', { class: 'visually-hidden' }, ` made from ${file.name}`)),
        nameInput, lines);
      return { file, li, nameInput, lines, romName: null, bytes: null, problem: null };
    });
    results.replaceChildren(...items.map((item) => item.li));
    const read = Promise.all(items.map(readRom)).then(() => {
      if (romsRead === read) outputNames(); // unless other ROMs were chosen meanwhile
    });
    romsRead = read;
  }

  dataFileInput.addEventListener('change', () => setDataFile(dataFileInput.files[0]));
  romsInput.addEventListener('change', () => setRoms([...romsInput.files]));

  // Dropped files: brevanta.bin is the data file, every other file a ROM.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    const dropped = [...event.dataTransfer.files];
    const data = dropped.find((file) => file.name.toLowerCase() === dataFileName);
    const roms = dropped.filter((file) => file !== data);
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
  });

  // ---- making the DOLs ----

  function show(item, lines, failed) {
    item.li.classList.add(failed ? 'failed' : 'made');
    item.lines.append(element('p', { class: 'outcome' }, failed ? 'Failed' : 'Created'));
    lines.forEach((text, index) => {
      const last = index === lines.length - 1;
      item.lines.append(element('p', { class: last && failed ? 'line failure' : 'line' }, text));
    });
  }

  const sizeText = (bytes) => {
    if (bytes < 1024) return `${bytes} B`;
    const [value, unit] = bytes < 1024 * 1024 ? [bytes / 1024, 'KiB'] : [bytes / (1024 * 1024), 'MiB'];
    return `${Number(value.toFixed(value < 10 ? 2 : 1))} ${unit}`;
  };

  // The five pieces of the DOL in proportion, the ROM's share of the cartridge area in it.
  function layoutPicture(layout) {
    const pieces = [['head', 'head segment'], ['area', 'cartridge area'], ['middle', 'middle segment'],
      ['record', 'cartridge record'], ['tail', 'tail segment']];
    const filled = Math.round((layout.rom / layout.area) * 1000) / 10;
    const bar = element('div', { class: 'bar', 'aria-hidden': 'true' });
    const caption = element('figcaption');
    pieces.forEach(([key, label], index) => {
      const piece = element('span', { class: `piece ${key}`, title: `${label}: ${sizeText(layout[key])}` });
      piece.style.flexGrow = String(layout[key]);
      if (key === 'area') {
        const fill = element('span', { class: 'rom-fill' });
        fill.style.width = `${filled}%`;
        piece.append(fill);
      }
      bar.append(piece);
      const text = key === 'area'
        ? `${label} ${sizeText(layout.area)}, the ROM fills ${filled}%`
        : `${label} ${sizeText(layout[key])}`;
      caption.append(element('span', { class: `swatch ${key}`, 'aria-hidden': 'true' }), text,
        index < pieces.length - 1 ? ' · ' : '');
    });
    return element('figure', { class: 'layout' }, bar, caption);
  }

  // Runs the tool on one ROM; a complete DOL comes back as `blob`, since its
  // bytes sit in the block that the next run writes over.
  function make(module, item, outputName) {
    const romPath = `${romFolder}/${item.romName}`;
    module.FS.writeFile(romPath, item.bytes, { canOwn: true });
    const result = JSON.parse(module.ccall('brevanta_make_dol', 'string', ['string', 'string'],
      [romPath, outputName]));
    module.FS.unlink(romPath);
    if (result.status === 0) {
      const { node } = module.FS.lookupPath(result.dol);
      result.blob = new Blob([node.contents.subarray(0, node.usedBytes)], { type: 'application/octet-stream' });
    }
    // Everything in the working folder but the data file is what the run left there.
    for (const name of module.FS.readdir(workFolder)) {
      if (name !== '.' && name !== '..' && name !== dataFileName) module.FS.unlink(name);
    }
    return result;
  }

  function askForDataFile(text) {
    dataFileInput.setAttribute('aria-invalid', 'true');
    say(text, dataFileInput);
  }

  async function createAll() {
    say('');
    revokeDownloads();
    await Promise.all([dataFileRead, romsRead]);
    if (!dataFile) {
      askForDataFile('Choose the data file brevanta.bin first: it comes with the emulator.');
      return;
    }
    if (items.length === 0) {
      say('Choose one or more ROM files.', romsInput);
      return;
    }
    const module = await tool;
    const made = [];
    const taken = new Set();
    for (const item of items) {
      item.li.classList.remove('made', 'failed');
      item.lines.replaceChildren();
      const name = item.nameInput.value.trim();
      if (item.problem) {
        show(item, [item.problem], true);
      } else if (/[/\\]/.test(name)) {
        show(item, ['The name of a DOL can not hold / or \\.'], true);
      } else if (name !== '' && taken.has(name.toLowerCase())) {
        show(item, [`${name} is the name of another DOL above; give each DOL a name of its own.`], true);
      } else {
        taken.add(name.toLowerCase());
        const result = make(module, item, name);
        if (result.askForDataFile) {
          askForDataFile('brevanta.bin is empty: choose the data file that comes with the emulator.');
          return;
        }
        show(item, result.lines, result.status !== 0);
        if (result.status === 0) {
          item.lines.append(downloadLink(result.blob, name, { class: 'download' }, `Download ${name}`),
            layoutPicture(result.layout));
          made.push([name, result.blob]);
        }
      }
    }
    if (made.length > 1) {
      const entries = await Promise.all(made.map(async ([name, blob]) =>
        [name, new Uint8Array(await blob.arrayBuffer())]));
      const zip = fflate.zipSync(Object.fromEntries(entries), { level: 1 });
      allDownloads.append(downloadLink(new Blob([zip], { type: 'application/zip' }), 'brevanta-dols.zip',
        { id: 'download-all' }, `Download all ${made.length} DOLs as one zip`));
    }
  }

  // The button stays enabled, and so keeps the keyboard's focus, while a run is under way.
  let busy = false;
  createButton.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    createButton.setAttribute('aria-disabled', 'true');
    results.setAttribute('aria-busy', 'true');
    try {
      await createAll();
    } catch (error) {
      say(`Something went wrong: ${error.message}`);
    } finally {
      runs += 1;
      results.dataset.runs = String(runs);
      results.setAttribute('aria-busy', 'false');
      createButton.removeAttribute('aria-disabled');
      busy = false;
    }
  });
})();
