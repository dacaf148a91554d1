// What a file that a person chose (or dropped, or found in a folder) is to
// the web page: a ROM to make a DOL of, an archive to look into, a patch,
// or none of these, told by its first bytes, its size and its name. The
// console program takes whatever it is named; the page, given a whole ROM
// folder, leaves out what is no ROM (saves, covers, readmes) and refuses
// what cannot be one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "intake/file_kind.hpp"

namespace brevanta {

// Far past the largest cartridges sold (5 MiB): a larger file that shows no
// cartridge's header (a CD image, say) is no cartridge's dump. One that shows
// it may be up to largest_rom_size.
inline constexpr std::uint64_t largest_cartridge_size = 8 * 1024 * 1024;

// The values stay the same from release to release, as the web page names them.
enum class chosen_role : std::uint8_t {
  rom = 0,        // a ROM, plain or a copier's dump: a DOL is made of it
  archive = 1,    // a zip, 7z or gzip file: its entries are listed
  patch = 2,      // an IPS, BPS, UPS or VCDIFF patch
  empty = 3,      // a ROM or an archive of no byte: it holds no ROM
  packed = 4,     // an archive that the tool does not read (RAR, xz, bzip2, Zstandard, tar)
  volume = 5,     // a later volume of an archive in several files
  too_large = 6,  // larger than any cartridge, and no cartridge's dump
  not_rom = 7,    // none of these: no ROM's name and no cartridge's header
};

// The role of the file named `name`, of `size` bytes, whose first bytes are
// `first_bytes` (copier_examined_size of them, or the whole file if shorter).
chosen_role role_of(std::span<const std::uint8_t> first_bytes, std::uint64_t size,
                    std::string_view name);

}  // namespace brevanta
