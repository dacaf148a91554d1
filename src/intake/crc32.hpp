// The CRC-32 of zip, gzip, 7z and BPS (the reflected polynomial 0xEDB88320),
// zlib's: the one CRC-32 of the tool, 7-Zip's decoder's included.
#pragma once

#include <cstdint>
#include <span>

namespace brevanta {

// The CRC-32 of the bytes given so far followed by `bytes`; 0 before the first.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes, std::uint32_t so_far = 0);

}  // namespace brevanta
