/*
 * Runs make_dol on in-memory sources and an in-memory sink and checks how it ends. The table's
 * cases go through one parameterised test, which compares the outcome code, the step reached, the
 * error number and the count of bytes that had reached the sink by then. Those counts follow the
 * output order: head, cartridge area, middle, cartridge record, tail; the data file's own 16-byte
 * header is read but not written out. A second test checks what is told about the ROM and compares
 * a whole DOL byte for byte.
 */
#include "core/dol_maker.hpp"

#include <cerrno>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

// The three segments differ in length and pattern seed, so a swapped or misplaced segment shows up
// in the byte counts or in the final comparison. They must stay defined above the data file joined
// from them, as initialisation follows the order of definition.
const bytes head = pattern(300, 1);
const bytes middle = pattern(200, 2);
const bytes tail = pattern(100, 3);
// Far shorter than the area, so a read error after these bytes strikes inside the area: 300 + 13 =
// 313 bytes written.
const bytes rom_of_13 = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
const bytes sound = join({header(300, 200, 100), head, middle, tail});
// The 4 MiB area plus the 16-byte record. The record comes only after the middle, so cases that
// end before it subtract 16 again.
constexpr std::uint64_t area_and_record = 4 * 1024 * 1024 + 16;

// The count must not exceed the size of the whole, or the end iterator would be out of range.
bytes first(const bytes& whole, std::size_t count) {
  return bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(count));
}

struct outcome_case {
  const char* name;
  bytes data_file;
  bytes rom;
  int rom_error = 0;  // the ROM fails with this after its bytes
  int data_file_error = 0;
  // Counted in bytes of the DOL, not of any one segment.
  std::size_t room = SIZE_MAX;  // the sink fails past this
  dol_outcome_code code;
  dol_step step;
  std::uint64_t written;
  // Stays 0 where the data file merely ends early or an input is empty; only failed reads and
  // writes carry a number.
  int error = 0;
};

class MakeDol : public ::testing::TestWithParam<outcome_case> {};

TEST_P(MakeDol, EndsWithOneCodeAndItsFacts) {
  const outcome_case& c = GetParam();
  byte_source rom = c.rom_error != 0 ? failing_source(c.rom, c.rom_error) : memory_source(c.rom);
  byte_source data_file = c.data_file_error != 0 ? failing_source(c.data_file, c.data_file_error)
                                                 : memory_source(c.data_file);
  bytes written;
  dol_sink dol = memory_sink(written, c.room);

  const dol_outcome outcome = make_dol(rom, data_file, dol);
  EXPECT_EQ(outcome.code, c.code);
  EXPECT_EQ(outcome.step, c.step);
  EXPECT_EQ(outcome.written, c.written);
  // The reported count must match what the sink really holds, also after a failure.
  EXPECT_EQ(written.size(), c.written);
  EXPECT_EQ(outcome.error, c.error);
}

// The data file cut at 16 + 300 + 50 bytes has given the whole head and 50 bytes of the middle, so
// 350 bytes plus the area are written. With a tail length of 0 and nothing behind the middle, the
// outcome is still an end in the middle, before the record. In the last case the sink has room for
// 20 bytes of the middle, yet the count stops at 300 plus the area: a write that does not fit adds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MakeDol,
    ::testing::Values(
        outcome_case{"made", sound, rom_of_13, 0, 0, SIZE_MAX, dol_outcome_code::made,
                     dol_step::tail, 600 + area_and_record},
        outcome_case{"rom_empty",
                     sound,
                     {},
                     0,
                     0,
                     SIZE_MAX,
                     dol_outcome_code::rom_empty,
                     dol_step::inputs,
                     0},
        outcome_case{"rom_unreadable_at_once",
                     sound,
                     {},
                     EIO,
                     0,
                     SIZE_MAX,
                     dol_outcome_code::rom_unreadable,
                     dol_step::inputs,
                     0,
                     EIO},
        outcome_case{"rom_unreadable_inside_the_area", sound, rom_of_13, EIO, 0, SIZE_MAX,
                     dol_outcome_code::rom_unreadable, dol_step::cartridge_area, 313, EIO},
        outcome_case{"data_file_empty",
                     {},
                     rom_of_13,
                     0,
                     0,
                     SIZE_MAX,
                     dol_outcome_code::data_file_empty,
                     dol_step::inputs,
                     0},
        // An empty data file is told before an empty ROM, as the console tells them.
        outcome_case{"data_file_empty_before_rom_empty",
                     {},
                     {},
                     0,
                     0,
                     SIZE_MAX,
                     dol_outcome_code::data_file_empty,
                     dol_step::inputs,
                     0},
        outcome_case{"ended_in_header", first(sound, 10), rom_of_13, 0, 0, SIZE_MAX,
                     dol_outcome_code::data_file_ended_in_header, dol_step::header, 0},
        outcome_case{"ended_in_head", first(sound, 16 + 120), rom_of_13, 0, 0, SIZE_MAX,
                     dol_outcome_code::data_file_ended_in_head, dol_step::head, 120},
        outcome_case{"ended_right_behind_the_middle", join({header(300, 200, 0), head, middle}),
                     rom_of_13, 0, 0, SIZE_MAX, dol_outcome_code::data_file_ended_in_middle,
                     dol_step::middle, 500 + area_and_record - 16},
        outcome_case{"ended_in_tail", first(sound, sound.size() - 1), rom_of_13, 0, 0, SIZE_MAX,
                     dol_outcome_code::data_file_ended_in_tail, dol_step::tail,
                     599 + area_and_record},
        outcome_case{"data_file_unreadable_in_middle", first(sound, 16 + 300 + 50), rom_of_13, 0,
                     EIO, SIZE_MAX, dol_outcome_code::data_file_unreadable, dol_step::middle,
                     350 + area_and_record - 16, EIO},
        outcome_case{"dol_unwritable_in_middle", sound, rom_of_13, 0, 0,
                     300 + area_and_record - 16 + 20, dol_outcome_code::dol_unwritable,
                     dol_step::middle, 300 + area_and_record - 16, ENOSPC}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeDolFacts, TellTheRomInTheAreaAndWhatWasLeftOut) {
  // Five bytes more than the area holds, so the ROM is cut to 4 MiB and the DOL is still made.
  const bytes larger = pattern(4 * 1024 * 1024 + 5, 9);
  byte_source rom = memory_source(larger);
  byte_source data_file = memory_source(sound);
  bytes written;
  dol_sink dol = memory_sink(written);
  const dol_outcome outcome = make_dol(rom, data_file, dol);
  EXPECT_EQ(outcome.code, dol_outcome_code::made);
  EXPECT_EQ(outcome.rom_in_area, 4 * 1024 * 1024);
  EXPECT_TRUE(outcome.rom_larger_than_area);
  EXPECT_EQ(outcome.header.head_length, 300);
  EXPECT_EQ(outcome.header.emulator_minor, 5);

  byte_source small_rom = memory_source(rom_of_13);
  byte_source again = memory_source(sound);
  // The second DOL goes into the same vector, and the comparison below takes in the whole of it.
  written.clear();
  dol_sink second = memory_sink(written);
  const dol_outcome made = make_dol(small_rom, again, second);
  EXPECT_EQ(made.rom_in_area, 13);
  EXPECT_FALSE(made.rom_larger_than_area);
  EXPECT_TRUE(written ==
              join({head, expected_area(rom_of_13), middle, expected_record(rom_of_13), tail}));
}

}  // namespace
}  // namespace brevanta::testing
