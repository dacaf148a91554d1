#include "core/data_file.hpp"

namespace brevanta {

namespace {

std::int32_t big_endian_32(std::span<const std::uint8_t, 4> bytes) {
  const std::uint32_t value = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                              std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
  return static_cast<std::int32_t>(value);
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

header_read read_data_file_header(input_stream& data_file) {
  std::array<std::uint8_t, data_file_header_size> bytes{};
  const transfer outcome = read_exactly(data_file, bytes);
  if (outcome != transfer::complete) {
    return {outcome, {}};
  }
  return {outcome, parse_data_file_header(bytes)};
}

transfer copy_segment(input_stream& data_file, output_stream& dol, std::int32_t length,
                      segment which) {
  const std::uint64_t size = segment_size(length);
  if (size == 0) {
    return transfer::complete;
  }
  const transfer copied = copy_bytes(data_file, dol, size);
  if (copied != transfer::complete || which == segment::tail) {
    return copied;
  }
  if (!data_file.peek()) {
    return data_file.failed() ? transfer::input_failed : transfer::input_ended;
  }
  return transfer::complete;
}

}  // namespace brevanta
