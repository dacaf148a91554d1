#include "intake/crc32.hpp"

#include <array>

namespace brevanta {

namespace {

constexpr std::array<std::uint32_t, 256> crc_table = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < table.size(); ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}();

}  // namespace

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t so_far) {
  std::uint32_t c = ~so_far;
  for (const std::uint8_t byte : bytes) {
    c = crc_table[(c ^ byte) & 0xFF] ^ (c >> 8);
  }
  return ~c;
}

}  // namespace brevanta
