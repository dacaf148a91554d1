/*
 * Sorts a chosen file by its kind first; only what kind_of calls a ROM is examined further. For
 * that, a cartridge's header found in the first bytes both lifts the size limit and makes up for a
 * name that is no ROM's.
 */
#include "intake/chosen_file.hpp"

#include <algorithm>

#include "intake/copier_dump.hpp"
#include "intake/rom_header.hpp"

namespace brevanta {

namespace {

// A Genesis header where a plain ROM or a copier's dump holds it.
bool shows_cartridge(std::span<const std::uint8_t> first_bytes, std::uint64_t size,
                     std::string_view name) {
  // Too few bytes for a whole header count as no header, which also keeps subspan within range.
  const auto sega_at = [&](std::size_t offset) {
    return first_bytes.size() >= offset + rom_header_end - rom_header_offset &&
           names_sega(first_bytes.subspan(offset));
  };
  // The second test asks nothing of the size, so a headered dump whose size breaks the copier
  // layout's rule still counts.
  return sega_at(rom_header_offset) || sega_at(copier_header_size + rom_header_offset) ||
         copier_layout_of(first_bytes, size, name) != copier_layout::none;
}

}  // namespace

chosen_role role_of(std::span<const std::uint8_t> first_bytes, std::uint64_t size,
                    std::string_view name) {
  const file_kind kind =
      kind_of(first_bytes.first(std::min(first_bytes.size(), kind_examined_size)), name);
  switch (kind) {
    // Not yet an answer: the checks below may still refuse the file.
    case file_kind::rom:
      break;
    case file_kind::zip:
    case file_kind::seven_zip:
    case file_kind::gzip:
      return size == 0 ? chosen_role::empty : chosen_role::archive;
    case file_kind::seven_zip_volume:
    case file_kind::zip_volume:
      return chosen_role::volume;
    case file_kind::ips:
    case file_kind::bps:
    case file_kind::ups:
    case file_kind::vcdiff:
      return chosen_role::patch;
    case file_kind::rar:
    case file_kind::xz:
    case file_kind::bzip2:
    case file_kind::zstandard:
    case file_kind::tar:
      return chosen_role::packed;
  }
  const bool cartridge = shows_cartridge(first_bytes, size, name);
  if (size == 0) {
    return is_rom_name(name) ? chosen_role::empty : chosen_role::not_rom;
  }
  // A file of exactly the limit passes.
  if (size > largest_cartridge_size && !cartridge) {
    return chosen_role::too_large;
  }
  return cartridge || is_rom_name(name) ? chosen_role::rom : chosen_role::not_rom;
}

}  // namespace brevanta
