/*
 * Tests how a data file is read: its sixteen-byte header, the segments copied from it into the
 * DOL, and how a picture or a text is told by its first bytes. Sources and sinks live in memory,
 * some made to fail after a given number of bytes, so that an input that ended, a failed read and
 * a failed write can be told apart. A read moves its source forward, and a later call on the same
 * source carries on from there; several checks rest on that.
 */
#include "core/data_file.hpp"

#include <cerrno>
#include <limits>
#include <string_view>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

struct header_case {
  const char* name;
  bytes raw;
  std::int32_t head_length, middle_length, tail_length;
  // In file order: emulator major and minor, then port major and minor.
  std::uint8_t versions[4];
};

class HeaderParsing : public ::testing::TestWithParam<header_case> {};

TEST_P(HeaderParsing, GivesTheSevenFields) {
  const header_case& c = GetParam();
  // Has to end the test on a mismatch: making a span of fixed extent from a vector of another size
  // is undefined behaviour.
  ASSERT_EQ(c.raw.size(), data_file_header_size);
  const data_file_header parsed =
      parse_data_file_header(std::span<const std::uint8_t, data_file_header_size>(c.raw));
  EXPECT_EQ(parsed.head_length, c.head_length);
  EXPECT_EQ(parsed.middle_length, c.middle_length);
  EXPECT_EQ(parsed.tail_length, c.tail_length);
  EXPECT_EQ(parsed.emulator_major, c.versions[0]);
  EXPECT_EQ(parsed.emulator_minor, c.versions[1]);
  EXPECT_EQ(parsed.port_major, c.versions[2]);
  EXPECT_EQ(parsed.port_minor, c.versions[3]);
}

// The lengths are signed and big-endian: FF FF FF FF is -1, and 80 00 00 00 is the smallest 32-bit
// value. The version bytes are unsigned, so 0x80 there is 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderParsing,
    ::testing::Values(header_case{"most_significant_byte_first",
                                  {0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01, 0x00, 0x12, 0x34, 0x56,
                                   0x78, 0x01, 0x05, 0x00, 0x03},
                                  0x00010203,
                                  0x100,
                                  0x12345678,
                                  {1, 5, 0, 3}},
                      header_case{"top_bit_makes_negative",
                                  {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF,
                                   0xFF, 0x80, 0xFF, 0x7F, 0x00},
                                  -1,
                                  std::numeric_limits<std::int32_t>::min(),
                                  0x7FFFFFFF,
                                  {0x80, 0xFF, 0x7F, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderReading, ShortFileHasNoHeader) {
  const bytes data = header(1, 2, 3);
  byte_source whole = memory_source(data);
  EXPECT_EQ(read_data_file_header(whole).outcome, transfer::complete);
  EXPECT_EQ(read_data_file_header(whole).outcome, transfer::input_ended);  // nothing is left

  // One byte short of a header, which is reported just like a source with nothing left.
  const bytes short_data(15, 0x00);
  byte_source cut = memory_source(short_data);
  EXPECT_EQ(read_data_file_header(cut).outcome, transfer::input_ended);

  // Ten bytes are too few for a header as well, but the read error has to win over the short
  // count, or a failing disk would look like a cut file.
  byte_source failing = failing_source(bytes(10, 0x00), EIO);
  EXPECT_EQ(read_data_file_header(failing).outcome, transfer::input_failed);
}

struct segment_case {
  const char* name;
  segment which;
  std::int32_t length;
  bytes in_file;  // what the data file holds from the segment's start
  transfer outcome;
  // How many bytes from the front of in_file must reach the DOL; after a complete copy, also the
  // index of the first byte left unread.
  std::size_t written;
};

class SegmentCopy : public ::testing::TestWithParam<segment_case> {};

// A head or middle with a length is complete only if another byte follows it, while a tail may end
// the file. So the bytes 1, 2, 3 with a length of 3 give input_ended as a head and complete as a
// tail, though all three are written both times.
TEST_P(SegmentCopy, LooksAheadAfterHeadAndMiddleOnly) {
  const segment_case& c = GetParam();
  byte_source data_file = memory_source(c.in_file);
  bytes written;
  dol_sink dol = memory_sink(written);

  EXPECT_EQ(copy_segment(data_file, dol, c.length, c.which), c.outcome);
  const bytes expected(c.in_file.begin(),
                       c.in_file.begin() + static_cast<std::ptrdiff_t>(c.written));
  EXPECT_EQ(written, expected);
  // Only a complete copy with bytes left over can show this: with 1, 2, 3, FF and a length of 3,
  // the next read has to return FF. Were that byte consumed, whatever is read next from the same
  // source would start one byte late.
  if (c.outcome == transfer::complete && c.written < c.in_file.size()) {
    const auto next = data_file.read(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0], c.in_file[c.written]) << "the byte looked at must stay unread";
  }
}

TEST(SegmentCopyFailures, ReadAndWriteFailuresAreTold) {
  byte_source failing = failing_source({1, 2}, EIO);
  bytes written;
  dol_sink dol = memory_sink(written);
  EXPECT_EQ(copy_segment(failing, dol, 3, segment::head), transfer::input_failed);
  // What arrived before the failure is still written: two of the three bytes.
  EXPECT_EQ(written, (bytes{1, 2}));

  const bytes data = {1, 2, 3, 4};
  byte_source whole = memory_source(data);
  bytes room;
  // Room for two bytes, while the source holds four: enough for the segment and the byte after it,
  // so only the write can fail.
  dol_sink full = memory_sink(room, 2);
  EXPECT_EQ(copy_segment(whole, full, 3, segment::head), transfer::output_failed);
}

// A length of zero or less completes without needing any input: the 7 stays unread, and -1
// completes even on an empty source, where a longer head or middle gives input_ended.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentCopy,
    ::testing::Values(
        segment_case{
            "head_followed_by_a_byte", segment::head, 3, {1, 2, 3, 0xFF}, transfer::complete, 3},
        segment_case{"head_ends_the_file", segment::head, 3, {1, 2, 3}, transfer::input_ended, 3},
        segment_case{"head_cut_short", segment::head, 3, {1, 2}, transfer::input_ended, 2},
        segment_case{"head_missing", segment::head, 3, {}, transfer::input_ended, 0},
        segment_case{
            "middle_ends_the_file", segment::middle, 2, {0x0D, 0x0A}, transfer::input_ended, 2},
        segment_case{"middle_followed_by_a_byte",
                     segment::middle,
                     2,
                     {0x0D, 0x0A, 0x1A},
                     transfer::complete,
                     2},
        segment_case{"tail_ends_the_file", segment::tail, 3, {1, 2, 3}, transfer::complete, 3},
        segment_case{"tail_cut_short", segment::tail, 3, {1, 2}, transfer::input_ended, 2},
        segment_case{"tail_of_one_missing", segment::tail, 1, {}, transfer::input_ended, 0},
        segment_case{"empty_reads_nothing", segment::head, 0, {7}, transfer::complete, 0},
        segment_case{"negative_is_empty", segment::middle, -1, {}, transfer::complete, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct stand_in_case {
  const char* name;
  bytes first;
  data_file_stand_in expected;
};

using namespace std::string_view_literals;

// A plain literal passed here ends at its first zero byte. One with the sv suffix keeps its zeros,
// which the RIFF case needs: without it, only five bytes would be left and WEBP would be lost.
bytes text_of(std::string_view text) {
  return {text.begin(), text.end()};
}

bytes joined(bytes first, const bytes& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

class StandIn : public ::testing::TestWithParam<stand_in_case> {};

TEST_P(StandIn, IsToldByTheFirstBytes) {
  EXPECT_EQ(stand_in_of(GetParam().first), GetParam().expected);
}

// Tab, CR and LF pass as text, 0x01 does not. A9 without a lead byte before it is not UTF-8, so
// that case is none. No bytes at all is none too, not an empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandIn,
    ::testing::Values(
        stand_in_case{"jpeg",
                      {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'},
                      data_file_stand_in::picture},
        stand_in_case{"png",
                      {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13},
                      data_file_stand_in::picture},
        stand_in_case{"gif", text_of("GIF89a\x01\x00"), data_file_stand_in::picture},
        stand_in_case{"webp", joined(text_of("RIFF\x24\x00\x00\x00WEBPVP8 "sv), {0x80, 0x01}),
                      data_file_stand_in::picture},
        stand_in_case{"ascii_text", text_of("Read me first.\r\n\tThe emulator's data file\n"),
                      data_file_stand_in::text},
        stand_in_case{"utf8_text",
                      text_of("D\xC3\xA9marrer \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\n"),
                      data_file_stand_in::text},
        // Cut where the bytes looked at end, inside a character.
        stand_in_case{"utf8_cut_at_the_end", text_of("Caf\xC3"), data_file_stand_in::text},
        stand_in_case{"a_lone_continuation_byte", text_of("Caf\xA9 au lait"),
                      data_file_stand_in::none},
        stand_in_case{"a_control_character", text_of("text\x01more"), data_file_stand_in::none},
        // A data file's own header: its lengths' first bytes are zeros.
        stand_in_case{"a_data_file", joined(header(3000, 2000, 500), bytes(64, 0x41)),
                      data_file_stand_in::none},
        stand_in_case{"sixteen_zeros", bytes(16, 0x00), data_file_stand_in::none},
        stand_in_case{"nothing", {}, data_file_stand_in::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandIn, LooksAtTheFirstBytesOnly) {
  // Fills the examined size exactly, so the zero lands on the first index past it and must not
  // count. A control character among the examined bytes would give none, as the case with 0x01
  // shows.
  bytes text(stand_in_examined_size, 'a');
  text.push_back(0x00);
  EXPECT_EQ(stand_in_of(text), data_file_stand_in::text);
}

}  // namespace
}  // namespace brevanta::testing
