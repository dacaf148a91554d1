// The web page's zip entries: a DOL's deflated pieces, joined, are one raw
// deflate stream that inflates to the DOL, with the DOL's CRC-32; the
// segments' pieces, deflated once, serve every DOL of the data file.
#include "core/dol_pieces.hpp"

#include "core/dol_maker.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

constexpr std::size_t area_size = 4 * 1024 * 1024;

// What `pieces` inflate to, joined in order as a zip entry holds them.
bytes inflated(const std::vector<const deflated_piece*>& pieces) {
  bytes joined;
  for (const deflated_piece* piece : pieces) {
    joined.insert(joined.end(), piece->data.begin(), piece->data.end());
  }
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  bytes out(64 * 1024 * 1024);
  stream.next_in = joined.data();
  stream.avail_in = static_cast<uInt>(joined.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END) << "the pieces end the stream";
  EXPECT_EQ(stream.avail_in, 0u) << "nothing after the stream's end";
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

struct pieces_case {
  std::string name;
  bytes head, middle, tail;
  std::vector<bytes> roms;
};

void PrintTo(const pieces_case& c, std::ostream* out) {
  *out << c.name;
}

class DolPieces : public ::testing::Test, public ::testing::WithParamInterface<pieces_case> {};

TEST_P(DolPieces, JoinedInflateToEachDolWithItsCheck) {
  const pieces_case& c = GetParam();
  const auto length = [](const bytes& piece) { return static_cast<std::int32_t>(piece.size()); };
  const data_file_header header{length(c.head), length(c.middle), length(c.tail)};
  const bytes data =
      join({testing::header(header.head_length, header.middle_length, header.tail_length), c.head,
            c.middle, c.tail});

  piece_deflater deflater;
  segment_pieces segments;
  byte_source data_file = memory_source(data);
  ASSERT_EQ(read_data_file_header(data_file).outcome, transfer::complete);
  ASSERT_EQ(deflate_segments(data_file, header, deflater, segments), transfer::complete);

  // One set of pieces of the DOL's own, used again for each ROM, as the page does; each
  // deflated as the core writes the DOL (an empty ROM's too, which the core's own checks refuse).
  dol_own_pieces own;
  for (const bytes& rom : c.roms) {
    const bytes dol = join({c.head, expected_area(rom), c.middle, expected_record(rom), c.tail});
    byte_source rom_source = memory_source(rom);
    // A byte after the tail, which no DOL holds: the core wants the middle
    // segment followed by one, and an empty tail gives none.
    const bytes data_and_more = join({data, bytes(1, 0)});
    byte_source dol_data_file = memory_source(data_and_more);
    ASSERT_EQ(read_header(dol_data_file).code, dol_outcome_code::made);
    own_pieces_sink deflating(deflater, own);
    ASSERT_EQ(write_dol(header, dol_data_file, rom_source, deflating.sink()).code,
              dol_outcome_code::made);
    ASSERT_TRUE(deflating.finish());

    const bytes back = inflated({&segments.head, &own.cartridge_area, &segments.middle,
                                 &own.cartridge_record, &segments.tail});
    EXPECT_TRUE(back == dol) << "inflated to " << back.size() << " bytes, the DOL has "
                             << dol.size();
    EXPECT_EQ(dol_crc(segments, own), crc32(0, dol.data(), static_cast<uInt>(dol.size())));
    EXPECT_EQ(own.cartridge_area.size, area_size);
  }
}

std::vector<pieces_case> pieces_cases() {
  const bytes head = pattern(3000, 1);
  const bytes middle = pattern(70000, 2);
  const bytes tail = pattern(500, 3);
  const bytes empty;
  const std::vector<bytes> roms = {pattern(300000, 4), bytes(100, 0xFF)};
  return {
      {"segments_of_every_size", head, middle, tail, roms},
      {"empty_head", empty, middle, tail, roms},
      {"empty_middle", head, empty, tail, roms},
      {"empty_tail_ends_with_the_record", head, middle, empty, roms},
      {"every_segment_empty", empty, empty, empty, roms},
      {"empty_rom_and_a_rom_that_fills_the_area",
       head,
       middle,
       tail,
       {empty, pattern(area_size, 5)}},
      {"rom_larger_than_the_area", head, middle, tail, {pattern(area_size + 1000, 6)}},
      // Filler of whole blocks of it, and of one byte past them.
      {"filler_of_whole_blocks_and_one_more",
       head,
       middle,
       tail,
       {pattern(area_size - 256 * 1024, 7), pattern(area_size - 256 * 1024 - 1, 8)}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, DolPieces, ::testing::ValuesIn(pieces_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace brevanta::testing
