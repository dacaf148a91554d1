#include "intake/copier_dump.hpp"

#include <algorithm>
#include <array>

#include "intake/file_kind.hpp"

namespace brevanta {

namespace {

constexpr std::size_t half_block = copier_block_size / 2;
// A Super Magic Drive's mark in its header, in front of interleaved blocks.
constexpr std::size_t smd_mark_offset = 8;
constexpr std::array<std::uint8_t, 2> smd_mark = {0xAA, 0xBB};
// The Genesis header's system name: as much of it as names_sega reads.
constexpr std::size_t system_name_size = 16;

// Odd bytes first, then even ones, over `half` bytes each: where the plain byte `offset` is.
std::uint64_t interleaved_offset(std::uint64_t offset, std::uint64_t half) {
  return offset % 2 == 1 ? offset / 2 : half + offset / 2;
}

// Whether the layout's size rule holds, so that the ROM it makes is whole.
bool size_fits(copier_layout layout, std::uint64_t size) {
  switch (layout) {
    case copier_layout::headered:
    case copier_layout::interleaved:
      return size % copier_block_size == copier_header_size;
    case copier_layout::multi_game_doctor:
      return size % 2 == 0 && size >= 2 * rom_header_end;
    case copier_layout::none:
      break;
  }
  return true;
}

// Whether the plain ROM's system name, read through the layout, is a Genesis's.
bool header_lands(copier_layout layout, const archive_read& read, std::uint64_t size) {
  if (!size_fits(layout, size)) {
    return false;
  }
  std::array<std::uint8_t, system_name_size> name{};
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (read(dump_offset_of(layout, rom_header_offset + i, size), std::span(name).subspan(i, 1)) !=
        1) {
      return false;
    }
  }
  return names_sega(name);
}

bool has_smd_mark(const archive_read& read) {
  std::array<std::uint8_t, smd_mark.size()> mark{};
  return read(smd_mark_offset, mark) == mark.size() && mark == smd_mark;
}

// The block's odd bytes stand in its first half, its even bytes in its second.
void deinterleave(std::span<std::uint8_t> block) {
  const std::vector<std::uint8_t> held(block.begin(), block.end());
  const std::size_t half = block.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    block[2 * i] = held[half + i];
    block[2 * i + 1] = held[i];
  }
}

}  // namespace

std::uint64_t dump_offset_of(copier_layout layout, std::uint64_t rom_offset, std::uint64_t size) {
  switch (layout) {
    case copier_layout::headered:
      return copier_header_size + rom_offset;
    case copier_layout::interleaved:
      return copier_header_size + rom_offset / copier_block_size * copier_block_size +
             interleaved_offset(rom_offset % copier_block_size, half_block);
    case copier_layout::multi_game_doctor:
      return interleaved_offset(rom_offset, size / 2);
    case copier_layout::none:
      break;
  }
  return rom_offset;
}

copier_layout copier_layout_of(const archive_read& read, std::uint64_t size,
                               std::string_view name) {
  if (size > largest_rom_size + copier_header_size ||
      header_lands(copier_layout::none, read, size)) {
    return copier_layout::none;
  }
  if (header_lands(copier_layout::headered, read, size)) {
    return copier_layout::headered;
  }
  const bool smd = header_lands(copier_layout::interleaved, read, size);
  const bool mgd = header_lands(copier_layout::multi_game_doctor, read, size);
  if (mgd && (!smd || is_multi_game_doctor_name(name))) {
    return copier_layout::multi_game_doctor;
  }
  if (smd || (size_fits(copier_layout::interleaved, size) && has_smd_mark(read))) {
    return copier_layout::interleaved;
  }
  return copier_layout::none;
}

copier_layout copier_layout_of(std::span<const std::uint8_t> file_start, std::uint64_t size,
                               std::string_view name) {
  return copier_layout_of(
      [file_start](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= file_start.size()) {
          return std::size_t{0};
        }
        const auto count = std::min<std::size_t>(into.size(), file_start.size() - offset);
        std::copy_n(file_start.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
        return count;
      },
      size, name);
}

plain_dump make_plain(std::vector<std::uint8_t> file, std::string_view name) {
  const copier_layout layout =
      copier_layout_of(std::span<const std::uint8_t>(file), file.size(), name);
  switch (layout) {
    case copier_layout::none:
      break;
    case copier_layout::headered:
      file.erase(file.begin(), file.begin() + copier_header_size);
      break;
    case copier_layout::interleaved:
      file.erase(file.begin(), file.begin() + copier_header_size);
      // The layout's rule holds the size to whole blocks behind the header.
      for (std::size_t at = 0; at < file.size(); at += copier_block_size) {
        deinterleave(std::span(file).subspan(at, copier_block_size));
      }
      break;
    case copier_layout::multi_game_doctor:
      deinterleave(file);
      break;
  }
  return {layout, std::move(file)};
}

}  // namespace brevanta
