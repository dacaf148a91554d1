// The data file: a 16-byte header, then the head, middle and tail segments of
// the emulator's image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_io.hpp"

namespace brevanta {

// Looked up in the working directory, not beside the program.
inline constexpr const char* data_file_name = "brevanta.bin";

inline constexpr std::size_t data_file_header_size = 16;

struct data_file_header {
  // A length of 0 or less gives an empty segment.
  std::int32_t head_length = 0;
  std::int32_t middle_length = 0;
  std::int32_t tail_length = 0;
  std::uint8_t emulator_major = 0;
  std::uint8_t emulator_minor = 0;
  std::uint8_t port_major = 0;
  std::uint8_t port_minor = 0;
};

enum class segment { head, middle, tail };

// The bytes that a segment of this length takes, in the data file and in the DOL.
constexpr std::uint64_t segment_size(std::int32_t length) {
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

// Any 16 bytes form a valid header: nothing in it is checked.
data_file_header parse_data_file_header(std::span<const std::uint8_t, data_file_header_size> bytes);

struct header_read {
  transfer outcome;  // input_ended when the file is shorter than the header
  data_file_header header;
};

header_read read_data_file_header(byte_source& data_file);

// What a file offered as the data file plainly is instead, as its first
// bytes show. The emulator's data file begins with its segments' lengths:
// the first bytes of a picture or of text would give it segments of hundreds
// of MiB.
enum class data_file_stand_in : std::uint8_t {
  none = 0,     // nothing else: its header and segments tell the rest
  picture = 1,  // a JPEG, PNG, GIF or WebP picture
  text = 2,     // text, in ASCII or UTF-8
};

// How many of a file's first bytes tell what it is instead.
inline constexpr std::size_t stand_in_examined_size = 512;

// `first_bytes`: up to stand_in_examined_size of them, all of a shorter file.
data_file_stand_in stand_in_of(std::span<const std::uint8_t> first_bytes);

// Copies one segment to the output DOL. The head and middle segments must be
// followed by at least one more byte of the data file, which stays unread;
// the tail segment may end the file. A data file that ends too soon gives
// input_ended, with every byte it did hold written.
transfer copy_segment(byte_source& data_file, dol_sink& dol, std::int32_t length, segment which);

}  // namespace brevanta
