#include "intake/copier_dump.hpp"

#include <algorithm>
#include <array>

namespace brevanta {

namespace {

constexpr std::size_t half_block = copier_block_size / 2;

// The block's odd bytes stand in its first half, its even bytes in its second.
void deinterleave(std::span<std::uint8_t> block) {
  std::array<std::uint8_t, copier_block_size> held;
  std::copy(block.begin(), block.end(), held.begin());
  for (std::size_t i = 0; i < half_block; ++i) {
    block[2 * i] = held[half_block + i];
    block[2 * i + 1] = held[i];
  }
}

}  // namespace

plain_dump make_plain(std::vector<std::uint8_t> file) {
  const std::size_t examined = std::min(file.size(), copier_examined_size);
  const copier_layout layout = file.size() > largest_rom_size + copier_header_size
                                   ? copier_layout::none
                                   : copier_layout_of(std::span(file).first(examined), file.size());
  if (layout == copier_layout::none) {
    return {layout, std::move(file)};
  }
  file.erase(file.begin(), file.begin() + copier_header_size);
  if (layout == copier_layout::interleaved) {
    // The layout's rule holds the size to whole blocks behind the header.
    for (std::size_t at = 0; at < file.size(); at += copier_block_size) {
      deinterleave(std::span(file).subspan(at, copier_block_size));
    }
  }
  return {layout, std::move(file)};
}

}  // namespace brevanta
