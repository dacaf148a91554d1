// The ROM in a file that a person named, as the console program takes it:
// a plain ROM is read from the file as it is; the one ROM of a zip, 7z or
// gzip file is unpacked into memory; a copier's dump is made plain there.
// No patch is applied. Memory stays at the largest ROM that is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intake/archive.hpp"
#include "intake/file_kind.hpp"
#include "intake/rom_header.hpp"

namespace brevanta {

enum class rom_intake_code : std::uint8_t {
  as_it_is,        // no archive and no dump: read the file itself from its first byte
  taken,           // the ROM is in `rom`: unpacked, made plain, or both
  several_roms,    // an archive of `rom_count` ROMs: which one is not for the tool to guess
  no_rom,          // an archive that holds no ROM
  archive_failed,  // the archive could not give its ROM: `problem` says why
  patch,           // a patch (`kind` says which), not a ROM: the console applies none
};

struct rom_intake {
  rom_intake_code code = rom_intake_code::as_it_is;
  file_kind kind = file_kind::rom;  // what the file is
  std::vector<std::uint8_t> rom;    // for taken: the ROM, or its first largest_kept_size bytes
  std::uint64_t size = 0;           // for taken: the ROM's whole size
  copier_layout made_plain = copier_layout::none;
  std::string entry_name;  // the archive's entry that the ROM, or the problem, is of
  std::size_t rom_count = 0;
  archive_problem problem;
  archive_entry entry;  // for an unreadable entry: its support and method
};

// The ROM of the file named `name`, read through `file`.
rom_intake take_rom(const archive_source& file, std::string_view name);

}  // namespace brevanta
