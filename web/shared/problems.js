// Every problem that the page and its workers tell one another, by a code
// that stays the same from release to release, with its parameters beside
// its English words: a page in another language makes its own words from
// the code and the parameters. `concerns` says what the problem spoils:
// 'rom' (that ROM's row alone), 'zip' (the zip being written) or 'batch'.

const english = {
  // Reading a chosen file.
  'file-unreadable': ({ file, reason }) => `${file} could not be read: ${reason}`,
  'file-no-longer-chosen': () => 'it is no longer chosen',
  'file-changed': ({ file }) => `${file} changed after it was chosen: choose it again.`,
  'file-changed-or-gone': ({ file }) =>
    `${file} is no longer as it was chosen (changed, moved or taken away): choose it again.`,
  // A zipped ROM.
  'zip-no-directory': ({ zip }) => `${zip} could not be opened as a zip: it has no central directory.`,
  'zip64-directory-missing': ({ zip }) => `${zip} could not be opened as a zip: its 64-bit directory is missing.`,
  'zip64-directory-damaged': ({ zip }) => `${zip} could not be opened as a zip: its 64-bit directory is damaged.`,
  'zip-directory-too-large': ({ zip }) => `${zip} could not be opened as a zip: it lists more files than a ROM's zip.`,
  'zip-directory-past-end': ({ zip }) => `${zip} could not be opened as a zip: its directory lies past its end.`,
  'zip-directory-damaged': ({ zip }) => `${zip} could not be opened as a zip: its directory is damaged.`,
  'zip-entry-damaged': ({ zip }) => `${zip} could not be opened as a zip: its entry for the ROM is damaged.`,
  'zip-rom-past-end': ({ zip }) => `${zip} could not be opened as a zip: its ROM lies past its end.`,
  'zip-no-rom': ({ zip, extensions }) => `${zip} holds no ROM (${extensions.join(', ')}).`,
  'zip-many-roms': ({ zip, count }) => `${zip} holds ${count} ROMs; put one ROM in each zip.`,
  'zip-encrypted': ({ zip }) => `${zip} is encrypted: unpack it first.`,
  'zip-method': ({ zip, method }) => `${zip} is packed in a way that the page does not read (method ${method}): unpack it first.`,
  'zip-holds-zip': ({ zip }) => `${zip} holds a zip, not a ROM: unpack it first.`,
  'zip-rom-too-large': ({ zip, entry }) => `${zip} holds ${entry}, larger than any Genesis/Megadrive cartridge: it is not unpacked.`,
  'zip-unpacks-too-much': ({ zip, entry }) => `${zip} is damaged: ${entry} unpacks to more bytes than its zip says.`,
  'zip-unpack-failed': ({ zip, entry, reason }) =>
    `${zip} is damaged: ${entry} could not be unpacked (${reason?.words ?? reason}).`,
  // Why a deflate stream could not be unpacked, where zlib does not say.
  'deflate-stream-short': () => 'its deflate stream does not end where the zip says',
  'deflate-bytes-after-end': () => 'bytes follow the end of its deflate stream',
  'zip-check-failed': ({ zip, entry }) => `${zip} is damaged: ${entry} does not match its check.`,
  // A ROM in a .7z or .gz archive.
  'archive-not-this-kind': ({ archive }) => `${archive} could not be opened: it is not the archive that its name says.`,
  'archive-truncated': ({ archive }) => `${archive} is cut short: it ends before its last file does.`,
  'archive-damaged': ({ archive }) => `${archive} is damaged: its data does not unpack.`,
  'archive-check-failed': ({ archive, entry }) => `${archive} is damaged: ${entry} does not match its check.`,
  'archive-list-check-failed': ({ archive }) => `${archive} is damaged: its list of files does not match its check.`,
  'archive-unsupported': ({ archive }) => `${archive} is packed in a way that the page does not read: unpack it first.`,
  'archive-encrypted-headers': ({ archive }) => `${archive} needs a password even to list its files: unpack it first.`,
  'archive-too-much-memory': ({ archive }) => `${archive} would take more memory to read than the page allows: unpack it first.`,
  'archive-entry-encrypted': ({ archive, entry }) => `${entry} in ${archive} is encrypted: unpack it with its password first.`,
  'archive-entry-method': ({ archive, entry, method }) =>
    `${entry} in ${archive} is packed by ${method}, which the page does not read: unpack it first.`,
  'archive-entry-window': ({ archive, entry }) =>
    `${entry} in ${archive} was packed with a dictionary larger than 256 MiB, more memory than the page allows: unpack it first.`,
  'archive-no-rom': ({ archive, extensions }) => `${archive} holds no ROM (${extensions.join(', ')}).`,
  'archive-holds-archive': ({ archive, entry }) => `${entry} in ${archive} is an archive itself, not a ROM: unpack it first.`,
  // A patch, applied to its ROM before the run.
  'patch-not-a-patch': ({ patch }) => `${patch} is no IPS or BPS patch: its first bytes are neither's mark.`,
  'patch-truncated': ({ patch }) => `${patch} is cut short: it ends inside a record.`,
  'patch-malformed': ({ patch, at }) => `${patch} is damaged: it holds a record that no patch holds (at byte ${at}).`,
  'patch-too-large': ({ patch }) => `${patch} would make the ROM larger than any Genesis/Megadrive cartridge.`,
  'patch-damaged': ({ patch }) => `${patch} is damaged: it does not match its own check.`,
  'patch-wrong-rom': ({ patch, rom, expected, actual }) =>
    `${patch} was made for another ROM: it expects CRC-32 ${expected}, and ${rom} is ${actual}.`,
  'patch-wrong-result': ({ patch, rom, expected, actual }) =>
    `${patch} did not make of ${rom} the ROM that it promises: it promises CRC-32 ${expected}, and what it made is ${actual}.`,
  // Making a DOL.
  'files-chosen-meanwhile': () => 'other files were chosen meanwhile',
  'data-file-chosen-meanwhile': () => 'another data file was chosen',
  'data-file-changed': () => 'the data file changed while the DOL was being made',
  'dol-unreadable': () => 'the DOL could not be read back',
  // The tool's own last line (the console's words, in every language).
  'dol-not-made': ({ line }) => line,
  'folder-name-refused': ({ name }) => `${name} is not a name that the folder takes.`,
  'folder-write-failed': ({ name, folder, reason }) => `could not write ${name} into the folder ${folder}: ${reason}`,
  // Writing a zip.
  'zip-not-begun': ({ key }) => `no zip ${key} is being made`,
  'zip-file-unwritable': ({ file, reason }) => `could not write the zip file ${file} (${reason}), so it holds none of the DOLs`,
  'zip-part-unmade': ({ part, count, reason }) =>
    `${count > 1 ? `zip part ${part} of ${count}` : 'the zip'} could not be made: ${reason}`,
  'zip-part-unheld': ({ part, count, reason }) =>
    `the browser could not hold ${count > 1 ? `zip part ${part} of ${count}` : 'the zip'} (${reason})`,
  // The workers themselves.
  'worker-stopped': ({ role, reason }) => (reason ? `a worker (${role}) stopped: ${reason}` : `a worker (${role}) stopped`),
  'worker-ended': ({ role }) => `the ${role} worker was ended`,
  'worker-failed': ({ reason }) => reason,
};

export const codes = Object.freeze(Object.fromEntries(Object.keys(english).map((code) => [code, code])));

// A problem of `code`, its words made from `params`.
export function problem(code, params = {}, concerns = 'rom') {
  if (!(code in english)) throw new Error(`no problem is called ${code}`);
  return { code, params, words: english[code](params), concerns };
}

// A problem thrown where an answer is made, to become that answer.
export class ProblemError extends Error {
  constructor(told) {
    super(told.words);
    this.problem = told;
  }
}
export const fail = (code, params, concerns) => new ProblemError(problem(code, params, concerns));

// The problem that `error` is: its own, or an unforeseen one in its words,
// as a thrown browser error is (a DOMException, say).
export const problemOf = (error, concerns = 'batch') =>
  error?.problem ?? problem(codes['worker-failed'], { reason: error?.message ?? String(error) }, concerns);

// Whether `told` says that a chosen file is no longer as it was chosen.
export const isChange = (told) => told?.code === codes['file-changed'] || told?.code === codes['file-changed-or-gone'];

// An error's message inside a sentence of the page's own, its full stop left out.
export const asClause = (told) => (told.problem?.words ?? told.words ?? told.message).replace(/\.$/, '');
