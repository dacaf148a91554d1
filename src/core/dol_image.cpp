/*
 * Makes the parts of a DOL that do not come from the data file, and works out the sizes of all
 * five pieces. The ROM is streamed once: each chunk goes through the check lanes and then to the
 * sink, and filler takes up whatever room the ROM leaves. The length and check bytes gathered on
 * the way come back as a record, which the caller keeps until the middle segment is written and
 * then passes to write_cartridge_record.
 */
#include "core/dol_image.hpp"

#include <cstring>

namespace brevanta {

dol_layout dol_layout_of(const data_file_header& header) {
  return {segment_size(header.head_length), cartridge_area_size, segment_size(header.middle_length),
          cartridge_record_size, segment_size(header.tail_length)};
}

// XOR does not depend on order, so the ROM may be cut into chunks anywhere as long as next_lane_
// carries over between calls. With next_lane_ at 10 and 30 bytes given, two go singly to lanes 10
// and 11, 24 go through the words, and the last four go to lanes 0 to 3, leaving next_lane_ at 4.
void check_lanes::add(std::span<const std::uint8_t> bytes) {
  // Bytes one at a time until the next byte belongs to lane 0.
  while (!bytes.empty() && next_lane_ != 0) {
    lanes_[next_lane_] ^= bytes.front();
    next_lane_ = (next_lane_ + 1) % check_lane_count;
    bytes = bytes.subspan(1);
  }

  // Then 24 bytes, two rounds of the lanes, at a time in three words: byte j
  // of the words gathers lane j mod 12, whatever the host's byte order.
  constexpr std::size_t words_per_round = 3;
  constexpr std::size_t round_size = words_per_round * sizeof(std::uint64_t);
  std::uint64_t words[words_per_round] = {};
  while (bytes.size() >= round_size) {
    for (std::size_t w = 0; w < words_per_round; ++w) {
      std::uint64_t word;
      // The chunk may start at any address, so the word is copied out rather than read through a
      // cast pointer.
      std::memcpy(&word, bytes.data() + w * sizeof word, sizeof word);
      words[w] ^= word;
    }
    bytes = bytes.subspan(round_size);
  }
  std::uint8_t gathered[round_size];
  std::memcpy(gathered, words, round_size);
  for (std::size_t j = 0; j < round_size; ++j) {
    lanes_[j % check_lane_count] ^= gathered[j];
  }

  // Whole rounds are multiples of 12 bytes, so next_lane_ is still right for the first byte left
  // over.
  for (const std::uint8_t byte : bytes) {
    lanes_[next_lane_] ^= byte;
    next_lane_ = (next_lane_ + 1) % check_lane_count;
  }
}

std::array<std::uint8_t, check_lane_count> check_lanes::check_bytes() const {
  std::array<std::uint8_t, check_lane_count> complement{};
  for (std::size_t k = 0; k < check_lane_count; ++k) {
    complement[k] = static_cast<std::uint8_t>(~lanes_[k]);
  }
  return complement;
}

cartridge_area write_cartridge_area(byte_source& rom, dol_sink& dol) {
  cartridge_area area{transfer::complete, {}, false};
  check_lanes lanes;
  std::int32_t taken = 0;
  while (taken < cartridge_area_size) {
    const auto chunk = rom.read(static_cast<std::size_t>(cartridge_area_size - taken));
    if (chunk.empty()) {
      break;
    }
    lanes.add(chunk);
    if (!dol.write(dol_piece::cartridge_area, chunk)) {
      area.outcome = transfer::output_failed;
      return area;
    }
    taken += static_cast<std::int32_t>(chunk.size());
  }
  // The loop also stops when a read fails, so the error is looked at before the filler goes in;
  // otherwise a broken read would pass for a short ROM.
  if (taken < cartridge_area_size && rom.error() != 0) {
    area.outcome = transfer::input_failed;
    return area;
  }
  if (!dol.fill(dol_piece::cartridge_area, filler_byte,
                static_cast<std::uint64_t>(cartridge_area_size - taken))) {
    area.outcome = transfer::output_failed;
    return area;
  }
  area.record = {taken, lanes.check_bytes()};
  // One look past the area is enough to tell; the rest of the ROM stays unread.
  area.rom_larger_than_area = taken == cartridge_area_size && rom.has_more();
  return area;
}

std::array<std::uint8_t, cartridge_record_size> encode_cartridge_record(
    const cartridge_record& record) {
  const auto length = static_cast<std::uint32_t>(record.rom_length);
  std::array<std::uint8_t, cartridge_record_size> bytes{};
  // A ROM that fills the area has length 4,194,304, or 0x00400000, and is stored as 00 40 00 00.
  bytes[0] = static_cast<std::uint8_t>(length >> 24);
  bytes[1] = static_cast<std::uint8_t>(length >> 16);
  bytes[2] = static_cast<std::uint8_t>(length >> 8);
  bytes[3] = static_cast<std::uint8_t>(length);
  for (std::size_t k = 0; k < check_lane_count; ++k) {
    bytes[4 + k] = record.check_bytes[k];
  }
  return bytes;
}

transfer write_cartridge_record(dol_sink& dol, const cartridge_record& record) {
  return dol.write(dol_piece::cartridge_record, encode_cartridge_record(record))
             ? transfer::complete
             : transfer::output_failed;
}

}  // namespace brevanta
