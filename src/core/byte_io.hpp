// What the core reads its inputs through and writes a DOL into: a file on
// the console, bytes in memory on the web page. The core never opens,
// names or closes anything; whoever made a source or a sink owns what is
// behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace brevanta {

// How a step that moves bytes ended.
enum class transfer {
  complete,       // every byte asked for was moved
  input_ended,    // the input ended first
  input_failed,   // reading the input failed
  output_failed,  // writing the output failed
};

// An input read in order from where it stands.
struct byte_source {
  // Up to `limit` next bytes, at least one unless the input has ended or
  // failed; valid until the next call.
  std::function<std::span<const std::uint8_t>(std::size_t limit)> read;
  // Whether a next byte is there, without taking it.
  std::function<bool()> has_more;
  // Once read() gave nothing or has_more() false: 0 at the end, else the
  // system's error number of the read that failed.
  std::function<int()> error;
};

// Reads `bytes` from their first, and never fails; the spans it gives point
// into `bytes`, which must outlive them.
byte_source memory_source(std::span<const std::uint8_t> bytes);

// The DOL's five pieces, in the order they are written.
enum class dol_piece { head, cartridge_area, middle, cartridge_record, tail };

// Where a DOL goes, piece by piece and in order.
struct dol_sink {
  // Takes the next bytes of `piece`; false once it can take no more.
  std::function<bool(dol_piece piece, std::span<const std::uint8_t> bytes)> write;
  // Takes `count` bytes of `value` (the cartridge area's filler).
  std::function<bool(dol_piece piece, std::uint8_t value, std::uint64_t count)> fill;
  // Once a call gave false: the system's error number of the write that failed.
  std::function<int()> error;
};

// Reads exactly `bytes.size()` bytes.
transfer read_exactly(byte_source& from, std::span<std::uint8_t> bytes);

// The transfer's ending for a source that gave nothing more.
transfer ending_of(const byte_source& from);

}  // namespace brevanta
