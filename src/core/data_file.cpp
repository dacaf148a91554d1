/*
 * Reads the data file's header, streams its segments one at a time into a DOL sink, and tells from
 * a file's first bytes whether it is a picture or text instead. The source moves forward and
 * nothing here rewinds it, so the header has to be read first and then the segments in the order
 * head, middle, tail, each copy starting where the one before stopped. Lengths stay signed as
 * stored until segment_size turns them into byte counts. The picture and text check works on bytes
 * in memory and touches no source.
 */
#include "core/data_file.hpp"

#include <algorithm>
#include <string_view>

namespace brevanta {

namespace {

std::int32_t big_endian_32(std::span<const std::uint8_t, 4> bytes) {
  // Each byte is widened to unsigned before its shift, since a first byte of 0x80 or more would
  // not fit a signed int once shifted by 24. FF FF FF FF comes out as -1, which segment_size later
  // counts as 0 bytes.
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

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view mark, std::size_t at = 0) {
  return bytes.size() >= at + mark.size() &&
         std::equal(mark.begin(), mark.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

using namespace std::string_view_literals;

// The marks of the pictures people keep beside their ROMs, as their formats give them.
bool is_picture(std::span<const std::uint8_t> bytes) {
  return starts_with(bytes, "\xFF\xD8\xFF"sv) || starts_with(bytes, "\x89PNG\r\n\x1A\n"sv) ||
         starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv) ||
         (starts_with(bytes, "RIFF"sv) && starts_with(bytes, "WEBP"sv, 8));
}

// Printable ASCII, tabs and line ends, and whole UTF-8 sequences; one cut
// off where the bytes looked at end still counts.
bool is_text(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t byte = bytes[at];
    if (byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 0x20 && byte < 0x7F)) {
      ++at;
      continue;
    }
    // C0, C1 and F5 to FF never occur in UTF-8, and 80 to BF can only continue a sequence, so
    // these get 0 here, as do 7F and the control bytes not let through above.
    const std::size_t following = byte >= 0xC2 && byte <= 0xDF   ? 1
                                  : byte >= 0xE0 && byte <= 0xEF ? 2
                                  : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                                 : 0;
    if (following == 0) {
      return false;
    }
    for (std::size_t next = at + 1; next <= at + following && next < bytes.size(); ++next) {
      if ((bytes[next] & 0xC0) != 0x80) {
        return false;
      }
    }
    // A sequence cut off by the end takes `at` past the size, which ends the loop: with E2 82 as
    // the last two bytes, `at` still grows by 3.
    at += following + 1;
  }
  return !bytes.empty();
}

}  // namespace

data_file_stand_in stand_in_of(std::span<const std::uint8_t> first_bytes) {
  const auto bytes = first_bytes.first(std::min(first_bytes.size(), stand_in_examined_size));
  if (is_picture(bytes)) {
    return data_file_stand_in::picture;
  }
  return is_text(bytes) ? data_file_stand_in::text : data_file_stand_in::none;
}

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
  // An empty segment returns before any read, so it also skips the look for a following byte at
  // the end.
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
    // A source may give less than was asked, so what came is counted, not what was requested. It
    // must not give more, or this unsigned count would wrap round.
    left -= chunk.size();
  }
  // The head and middle segments are followed by at least one more byte; the tail may end the file.
  if (which != segment::tail && !data_file.has_more()) {
    return ending_of(data_file);
  }
  return transfer::complete;
}

}  // namespace brevanta
