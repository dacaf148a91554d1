// Little-endian numbers read byte by byte, as archives and patches store
// them, from bytes at any address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brevanta {

inline std::uint64_t little_endian(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) {
    value = value << 8 | bytes[i];
  }
  return value;
}

inline std::uint16_t little_endian_16(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint16_t>(little_endian(bytes, 2));
}

inline std::uint32_t little_endian_32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(little_endian(bytes, 4));
}

inline std::uint64_t little_endian_64(std::span<const std::uint8_t> bytes) {
  return little_endian(bytes, 8);
}

}  // namespace brevanta
