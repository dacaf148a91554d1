// What the page takes as the data file. What a chosen file is otherwise (a
// ROM, an archive, a patch) the tool's intake tells, by its first bytes
// (src/intake/chosen_file.hpp, through the makers' classify).

export const dataFileName = 'brevanta.bin';

// A file's own name: the folders of its path left out, whichever separator
// it uses ("/" or "\\"), and a drive ("C:") too, as "../" already is.
export const baseName = (path) => {
  const local = path.replace(/^[A-Za-z]:/u, '');
  return local.slice(Math.max(local.lastIndexOf('/'), local.lastIndexOf('\\')) + 1);
};

// brevanta.bin as saved by the emulator's download, under any case, or
// renamed by a browser that already had one ("brevanta (1).bin").
export const isDataFileName = (name) => /^brevanta(?: ?\(\d+\))?\.bin$/i.test(name);
