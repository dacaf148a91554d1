// The two pieces of the output DOL that the tool makes itself: the cartridge
// area, which carries the ROM, and the cartridge record behind the middle segment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_io.hpp"
#include "core/data_file.hpp"

namespace brevanta {

// The cartridge area is always this size; a ROM is cut to it.
inline constexpr std::int32_t cartridge_area_size = 4 * 1024 * 1024;
inline constexpr std::uint8_t filler_byte = 0xFF;
inline constexpr std::size_t check_lane_count = 12;
inline constexpr std::size_t cartridge_record_size = 16;

// The sizes of the DOL's five pieces, in the order they are written.
struct dol_layout {
  std::uint64_t head = 0;
  std::uint64_t cartridge_area = 0;
  std::uint64_t middle = 0;
  std::uint64_t cartridge_record = 0;
  std::uint64_t tail = 0;

  std::uint64_t total() const { return head + cartridge_area + middle + cartridge_record + tail; }
};

// The layout of every complete DOL made with a data file of this header.
dol_layout dol_layout_of(const data_file_header& header);

struct cartridge_record {
  std::int32_t rom_length = 0;
  // Check byte k is the complement of the XOR of the ROM bytes at offsets i with i mod 12 = k.
  std::array<std::uint8_t, check_lane_count> check_bytes{};
};

// The running XOR of each check lane, fed with the ROM in pieces of any size.
class check_lanes {
 public:
  void add(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, check_lane_count> check_bytes() const;

 private:
  std::array<std::uint8_t, check_lane_count> lanes_{};
  std::size_t next_lane_ = 0;
};

struct cartridge_area {
  transfer outcome;  // never input_ended: a ROM may end anywhere
  cartridge_record record;
  bool rom_larger_than_area = false;
};

// Writes the ROM's first bytes, up to the area's size, then the filler.
cartridge_area write_cartridge_area(byte_source& rom, dol_sink& dol);

// The record's bytes: rom_length most significant byte first, then the check bytes.
std::array<std::uint8_t, cartridge_record_size> encode_cartridge_record(
    const cartridge_record& record);

transfer write_cartridge_record(dol_sink& dol, const cartridge_record& record);

}  // namespace brevanta
