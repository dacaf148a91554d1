// What a file is, told by its first bytes; its name only breaks ties (a
// volume's later parts, which have no mark of their own, or a file whose
// bytes say nothing). What people keep ROMs as: archives, patches, and the
// ROMs themselves, plain or as copiers dumped them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace brevanta {

// The values stay the same from release to release, as the web page names them.
enum class file_kind : std::uint8_t {
  rom = 0,  // none of the others: a ROM, plain or a copier's dump, or any other file
  zip = 1,
  seven_zip = 2,
  gzip = 3,
  seven_zip_volume = 4,  // a later volume of a 7z (.7z.002, …): join them first
  zip_volume = 5,        // a part of a zip in parts (.z01, …, or a spanned zip's first)
  rar = 6,               // archives that the tool does not read
  xz = 7,
  bzip2 = 8,
  zstandard = 9,
  tar = 10,
  ips = 11,  // patches
  bps = 12,
  ups = 13,
  vcdiff = 14,  // xdelta3's patches
};

// How many of a file's first bytes tell its kind (a tar's mark stands at 257).
inline constexpr std::size_t kind_examined_size = 512;

// The kind of the file named `name` (without folders or with them) whose
// first bytes are `first_bytes` (kind_examined_size of them, or the whole
// file if shorter). A Genesis/Megadrive header at 0x100, or behind a
// copier's 512 bytes, makes it a ROM whatever its name says.
file_kind kind_of(std::span<const std::uint8_t> first_bytes, std::string_view name);

// Whether the name is that of a 7z's volume (`.7z.001`, `.7z.002`, …).
bool is_seven_zip_volume_name(std::string_view name);

// The endings of ROMs' names, as dump sets name them (the web page shows them).
inline constexpr std::array<std::string_view, 7> rom_name_endings = {".md",  ".bin", ".gen", ".smd",
                                                                     ".68k", ".sgd", ".mgd"};

// Whether a name's ending, letter case aside, is that of a ROM (rom_name_endings),
// or a Multi Game Doctor's MDnnnn.nnn.
bool is_rom_name(std::string_view name);

// Whether it is a Multi Game Doctor's own name: .mgd, or MDnnnn.nnn.
bool is_multi_game_doctor_name(std::string_view name);

// An archive that the tool reads, a volume or another kind that it does not, or a patch.
bool is_archive(file_kind kind);
bool is_patch(file_kind kind);

}  // namespace brevanta
