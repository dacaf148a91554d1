/*
 * Serves bytes from memory as a source and fills buffers from any source, telling a plain end from
 * a failed read.
 */
#include "core/byte_io.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace brevanta {

byte_source memory_source(std::span<const std::uint8_t> bytes) {
  // Shared by the lambdas, so has_more sees how far read has come. The bytes are not copied and
  // must outlive the source.
  auto left = std::make_shared<std::span<const std::uint8_t>>(bytes);
  return {.read =
              [left](std::size_t limit) {
                // Ten bytes read with a limit of 4 come as 4, 4, 2, then an empty chunk.
                const auto taken = left->first(std::min(limit, left->size()));
                *left = left->subspan(taken.size());
                return taken;
              },
          .has_more = [left] { return !left->empty(); },
          .error = [] { return 0; }};
}

transfer ending_of(const byte_source& from) {
  return from.error() != 0 ? transfer::input_failed : transfer::input_ended;
}

transfer read_exactly(byte_source& from, std::span<std::uint8_t> bytes) {
  // A chunk may be shorter than asked, so reading goes on until the buffer is full; an early end
  // leaves it partly filled.
  while (!bytes.empty()) {
    const auto chunk = from.read(bytes.size());
    if (chunk.empty()) {
      return ending_of(from);
    }
    std::memcpy(bytes.data(), chunk.data(), chunk.size());
    bytes = bytes.subspan(chunk.size());
  }
  return transfer::complete;
}

}  // namespace brevanta
