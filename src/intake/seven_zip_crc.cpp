// 7-Zip's C decoder checks its headers and folders with CrcCalc: here it is
// zlib's crc32, so that the tool holds one CRC-32, and 7zCrc.c stays out.
#include <7zCrc.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>

extern "C" UInt32 Z7_FASTCALL CrcCalc(const void* data, size_t size) {
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong crc = crc32(0, Z_NULL, 0);
  // zlib takes at most a uInt's worth at a time.
  while (size > 0) {
    const auto count = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    crc = crc32(crc, bytes, count);
    bytes += count;
    size -= count;
  }
  return static_cast<UInt32>(crc);
}
