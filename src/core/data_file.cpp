#include "core/data_file.hpp"

#include <algorithm>

namespace brevanta {

namespace {

std::int32_t big_endian_32(std::span<const std::uint8_t, 4> bytes) {
  const std::uint32_t value = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                              std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
  return static_cast<std::int32_t>(value);
}

// Bounds each read on systems whose sizes are 32 bits (the web page's).
constexpr std::uint64_t largest_chunk = std::uint64_t{1} << 30;

dol_piece piece_of(segment which) {
  switch (which) {
    case segment::head:
      return dol_piece::head;
    case segment::middle:
      return dol_piece::middle;
    case segment::tail:
      break;
  }
  return dol_piece::tail;
}

}  // namespace

data_file_header parse_data_file_header(
    std::span<const std::uint8_t, data_file_header_size> bytes) {
  data_file_header header;
  header.head_length = big_endian_32(bytes.subspan<0, 4>());
  header.middle_length = big_endian_32(bytes.subspan<4, 4>());
  header.tail_length = big_endian_32(bytes.subspan<8, 4>());
  header.emulator_major = bytes[12];
  header.emulator_minor = bytes[13];
  header.port_major = bytes[14];
  header.port_minor = bytes[15];
  return header;
}

header_read read_data_file_header(byte_source& data_file) {
  std::array<std::uint8_t, data_file_header_size> bytes{};
  const transfer outcome = read_exactly(data_file, bytes);
  if (outcome != transfer::complete) {
    return {outcome, {}};
  }
  return {outcome, parse_data_file_header(bytes)};
}

transfer copy_segment(byte_source& data_file, dol_sink& dol, std::int32_t length, segment which) {
  std::uint64_t left = segment_size(length);
  if (left == 0) {
    return transfer::complete;
  }
  const dol_piece piece = piece_of(which);
  while (left > 0) {
    const auto chunk = data_file.read(static_cast<std::size_t>(std::min(left, largest_chunk)));
    if (chunk.empty()) {
      return ending_of(data_file);
    }
    if (!dol.write(piece, chunk)) {
      return transfer::output_failed;
    }
    left -= chunk.size();
  }
  // The head and middle segments are followed by at least one more byte; the tail may end the file.
  if (which != segment::tail && !data_file.has_more()) {
    return ending_of(data_file);
  }
  return transfer::complete;
}

}  // namespace brevanta
