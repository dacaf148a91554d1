#include "intake/crc32.hpp"

#include <zlib.h>

#include <algorithm>

namespace brevanta {

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t so_far) {
  uLong crc = so_far;
  // zlib takes at most a uInt's worth at a time.
  while (!bytes.empty()) {
    const auto count = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
    crc = crc32(crc, bytes.data(), count);
    bytes = bytes.subspan(count);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace brevanta
