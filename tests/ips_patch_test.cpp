/*
 * Checks apply_ips in both directions: patches built by make_ips must give the target ROM exactly,
 * and damaged ones must be refused with the fault and its place in the patch. Handwritten patches
 * cover what the maker does not produce, such as records out of order and overlapping. The last
 * test checks the size limit from both sides.
 */
#include "intake/ips_patch.hpp"

#include "intake/rom_header.hpp"
#include "patch_makers.hpp"

namespace brevanta::testing {
namespace {

class IpsPatch : public ::testing::TestWithParam<rom_pair> {};

TEST_P(IpsPatch, MakesTheTargetByteForByte) {
  const rom_pair& pair = GetParam();
  const patch_result result = apply_ips(pair.source, make_ips(pair.source, pair.target));
  ASSERT_FALSE(result.problem) << static_cast<int>(result.problem->fault);
  EXPECT_EQ(result.rom, pair.target);
}

INSTANTIATE_TEST_SUITE_P(Pairs, IpsPatch, ::testing::ValuesIn(rom_pairs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IpsPatchRecords, GapPastTheEndIsZerosAndLaterRecordsWin) {
  const bytes rom = {1, 2, 3, 4};
  const bytes patch = {'P', 'A', 'T', 'C', 'H', 0, 0, 6,
                       0,   2,   7,   8,                  // two bytes at 6: 4 and 5 are a gap
                       0,   0,   1,   0,   0,   0, 3, 9,  // 9 three times at 1
                       0,   0,   2,   0,   1,   5,        // then 5 at 2
                       'E', 'O', 'F'};
  const patch_result result = apply_ips(rom, patch);
  ASSERT_FALSE(result.problem);
  // After the first record the ROM is 1 2 3 4 0 0 7 8, after the run 1 9 9 9 0 0 7 8, and the last
  // record sets index 2 to 5. Records are applied in patch order, not sorted by offset.
  EXPECT_EQ(result.rom, (bytes{1, 9, 5, 9, 0, 0, 7, 8}));
}

struct damaged_case {
  const char* name;
  bytes patch;
  patch_fault fault;
  // An offset into the patch, not the ROM. A bad record is reported at its start, so the first one
  // gives 5, just behind the mark.
  std::uint64_t at;
};

void PrintTo(const damaged_case& c, std::ostream* out) {
  *out << c.name;
}

class DamagedIpsPatch : public ::testing::TestWithParam<damaged_case> {};

TEST_P(DamagedIpsPatch, IsRefusedSayingWhereAndWhy) {
  const damaged_case& c = GetParam();
  const patch_result result = apply_ips(pattern(1000, 3), c.patch);
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->fault, c.fault);
  EXPECT_EQ(result.problem->at, c.at);
  // A refused patch gives no partly patched ROM.
  EXPECT_TRUE(result.rom.empty());
}

// Adds no end marker, so that cases can leave it out.
bytes ips(bytes records) {
  return join({{'P', 'A', 'T', 'C', 'H'}, records});
}

const bytes eof = {'E', 'O', 'F'};

// One complete record of 3 + 2 + 1 bytes moves the place of the absent end marker from 5 to 11.
// The oversized record starts at 0xFFFFFF and holds two bytes, so it would end at 0x1000001. The
// last case asks for a cut to 0x1000 = 4096 bytes, but the ROM holds 1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedIpsPatch,
    ::testing::Values(
        damaged_case{"empty", {}, patch_fault::not_a_patch, 0},
        damaged_case{
            "other_mark", {'P', 'A', 'T', 'C', 'X', 'E', 'O', 'F'}, patch_fault::not_a_patch, 0},
        damaged_case{"no_end_marker", ips({}), patch_fault::truncated, 5},
        damaged_case{"record_cut_in_its_header", ips({0, 0, 16, 0}), patch_fault::truncated, 5},
        damaged_case{"record_cut_in_its_bytes", ips({0, 0, 16, 0, 4, 1, 2}), patch_fault::truncated,
                     5},
        damaged_case{"run_cut", ips({0, 0, 16, 0, 0, 0, 4}), patch_fault::truncated, 5},
        damaged_case{"records_but_no_end_marker", ips({0, 0, 16, 0, 1, 7}), patch_fault::truncated,
                     11},
        damaged_case{"run_of_nothing", join({ips({0, 0, 16, 0, 0, 0, 0, 7}), eof}),
                     patch_fault::malformed, 5},
        damaged_case{"record_past_the_largest_cartridge",
                     join({ips({0xFF, 0xFF, 0xFF, 0, 2, 1, 2}), eof}), patch_fault::too_large, 5},
        damaged_case{"run_past_the_largest_cartridge",
                     join({ips({0xFF, 0xF0, 0x00, 0, 0, 0xFF, 0xFF, 1}), eof}),
                     patch_fault::too_large, 5},
        damaged_case{"two_bytes_behind_the_end_marker", join({ips({}), eof, {0, 1}}),
                     patch_fault::malformed, 8},
        damaged_case{"cut_to_more_than_it_holds", join({ips({}), eof, {0, 0x10, 0}}),
                     patch_fault::malformed, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IpsPatchLimits, ReachesTheLargestCartridgeAndNoFurther) {
  // A run that ends exactly at the largest cartridge's size.
  constexpr std::uint32_t start = largest_rom_size - 0xFFFF;
  // The run has the greatest length two bytes can hold, and its offset is written highest byte
  // first.
  const bytes patch =
      join({ips({static_cast<std::uint8_t>(start >> 16), static_cast<std::uint8_t>(start >> 8),
                 static_cast<std::uint8_t>(start), 0, 0, 0xFF, 0xFF, 0x42}),
            eof});
  const patch_result result = apply_ips({}, patch);
  ASSERT_FALSE(result.problem);
  EXPECT_EQ(result.rom.size(), largest_rom_size);
  EXPECT_EQ(result.rom.back(), 0x42);
  // The source is empty, so all before the run is a gap filled with zeros.
  EXPECT_EQ(result.rom[start - 1], 0);
  // One byte too many in the ROM itself is refused, even though this patch has no records.
  EXPECT_EQ(apply_ips(bytes(largest_rom_size + 1, 0), join({ips({}), eof})).problem->fault,
            patch_fault::too_large);
}

}  // namespace
}  // namespace brevanta::testing
