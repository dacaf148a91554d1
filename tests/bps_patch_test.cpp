/*
 * Tests apply_bps in both directions: good patches must give the target's exact bytes, and bad
 * ones must give the right fault and an empty ROM. Whole patches come from make_bps. Damaged or
 * unusual ones are put together byte by byte with put_bps_number, act and hand_made, then closed
 * by seal_bps, so that their checksums hold and the reader gets as far as the flaw under test.
 */
#include "intake/bps_patch.hpp"

#include <functional>

#include "intake/crc32.hpp"
#include "intake/rom_header.hpp"
#include "patch_makers.hpp"

namespace brevanta::testing {
namespace {

class BpsPatch : public ::testing::TestWithParam<rom_pair> {};

TEST_P(BpsPatch, MakesTheTargetByteForByte) {
  const rom_pair& pair = GetParam();
  const patch_result result =
      apply_bps(pair.source, make_bps(pair.source, pair.target, "<patch>translation</patch>"));
  // The message is evaluated only when the assertion fails, so the problem is there to be read.
  ASSERT_FALSE(result.problem) << static_cast<int>(result.problem->fault);
  EXPECT_EQ(result.rom, pair.target);
}

INSTANTIATE_TEST_SUITE_P(Pairs, BpsPatch, ::testing::ValuesIn(rom_pairs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BpsPatchSource, PatchForAnotherRomIsRefusedNamingBothCrcs) {
  const rom_pair pair = rom_pairs().front();
  bytes other = pair.source;
  // One bit differs and the size stays the same, so only the CRC can tell this ROM from the right
  // one.
  other[0x300] ^= 1;
  const patch_result result = apply_bps(other, make_bps(pair.source, pair.target));
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->fault, patch_fault::wrong_rom);
  EXPECT_EQ(result.problem->expected_crc, crc32_of(pair.source));
  EXPECT_EQ(result.problem->actual_crc, crc32_of(other));
  EXPECT_NE(result.problem->expected_crc, result.problem->actual_crc);
  EXPECT_EQ(result.problem->expected_size, pair.source.size());
  EXPECT_EQ(result.problem->actual_size, other.size());
  EXPECT_TRUE(result.rom.empty());

  // Two bytes fewer: a wrong size is reported as the wrong ROM too, not as a damaged patch.
  const bytes shorter(pair.source.begin(), pair.source.end() - 2);
  const patch_result short_rom = apply_bps(shorter, make_bps(pair.source, pair.target));
  ASSERT_TRUE(short_rom.problem);
  EXPECT_EQ(short_rom.problem->fault, patch_fault::wrong_rom);
  EXPECT_EQ(short_rom.problem->actual_size, shorter.size());
}

// A number holds seven bits a byte, and a longer form starts where the shorter one stops. One byte
// reaches 127, two run from 128 to 16511, and three from 16512 to 2113663.
TEST(BpsNumbers, EachHasOneSpelling) {
  // Sizes that cross each byte's boundary read back as written.
  for (const std::uint64_t size : {0ull, 127ull, 128ull, 16511ull, 16512ull, 2113663ull}) {
    const bytes source(static_cast<std::size_t>(size), 0x5A);
    bytes patch = {'B', 'P', 'S', '1'};
    put_bps_number(patch, size);
    // An empty target, then no metadata. With no actions to run, success depends on the source's
    // size being read back as it was written.
    put_bps_number(patch, 0);
    put_bps_number(patch, 0);
    seal_bps(patch, source, {});
    const patch_result result = apply_bps(source, patch);
    ASSERT_FALSE(result.problem) << size;
    EXPECT_TRUE(result.rom.empty());
  }
}

// A patch for `source` written by hand: its target's size, then `body`,
// then the footer with `target`'s CRC-32.
bytes hand_made(const bytes& source, std::uint64_t target_size, const bytes& body,
                const bytes& target) {
  // The source's size and CRC are right here, so a refusal comes from the target size, the body or
  // the target's CRC. The body starts with the metadata's length. Sealing comes last because the
  // patch's own checksum covers the bytes before it.
  bytes patch = {'B', 'P', 'S', '1'};
  put_bps_number(patch, source.size());
  put_bps_number(patch, target_size);
  patch.insert(patch.end(), body.begin(), body.end());
  seal_bps(patch, source, target);
  return patch;
}

// The number of an action: its length and its kind.
std::uint8_t act(int kind, int length) {
  // Bit 7 marks a number's last byte, which leaves seven bits: two for the kind and five for the
  // length less one. Lengths from 1 to 32 fit; 33 would run into bit 7 and be lost. A source_read
  // of 6 is 0x80 | 5 << 2 | 0, or 0x94.
  return static_cast<std::uint8_t>(0x80 | (length - 1) << 2 | kind);
}

// The values are those the BPS format stores in an action's low two bits.
constexpr int source_read = 0, target_read = 1, source_copy = 2, target_copy = 3;
// The number zero in its one-byte form, standing for the metadata's length.
constexpr std::uint8_t no_metadata = 0x80;
const bytes four = {1, 2, 3, 4};

// The patch is a function, so its bytes are made when the test runs and not when the table is.
struct damaged_case {
  const char* name;
  std::function<bytes()> patch;
  patch_fault fault;
};

void PrintTo(const damaged_case& c, std::ostream* out) {
  *out << c.name;
}

class DamagedBpsPatch : public ::testing::TestWithParam<damaged_case> {};

TEST_P(DamagedBpsPatch, IsRefused) {
  const damaged_case& c = GetParam();
  const patch_result result = apply_bps(four, c.patch());
  ASSERT_TRUE(result.problem);
  EXPECT_EQ(result.problem->fault, c.fault);
  EXPECT_TRUE(result.rom.empty());
}

// Two rows fail before their first action: twelve zero bytes never set the bit that ends a number,
// and 0x90 announces 16 bytes of metadata when only the 12-byte footer is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBpsPatch,
    ::testing::Values(
        damaged_case{"empty", [] { return bytes{}; }, patch_fault::not_a_patch},
        damaged_case{"an_ips_patch", [] { return bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}; },
                     patch_fault::not_a_patch},
        damaged_case{"shorter_than_its_footer", [] { return bytes{'B', 'P', 'S', '1', 0, 0}; },
                     patch_fault::truncated},
        damaged_case{"a_byte_changed",
                     [] {
                       bytes patch = make_bps(four, {4, 3, 2, 1});
                       // Byte 6 follows the four-byte mark and two one-byte sizes. The patch's
                       // checksum has to catch the change before the contents are believed.
                       patch[6] ^= 0x40;
                       return patch;
                     },
                     patch_fault::damaged},
        damaged_case{"cut_short",
                     [] {
                       // Losing the last byte shifts the footer, so this shows as a failed
                       // checksum and not as truncated.
                       const bytes patch = make_bps(four, {4, 3, 2, 1});
                       return bytes(patch.begin(), patch.end() - 1);
                     },
                     patch_fault::damaged},
        damaged_case{"target_larger_than_any_cartridge",
                     [] {
                       bytes body;
                       // One byte over the limit. 0x84 below is the source's size, four, in its
                       // one-byte form.
                       put_bps_number(body, largest_rom_size + 1);
                       bytes patch = {'B', 'P', 'S', '1', 0x84};
                       patch.insert(patch.end(), body.begin(), body.end());
                       patch.push_back(no_metadata);
                       seal_bps(patch, four, {});
                       return patch;
                     },
                     patch_fault::too_large},
        damaged_case{"number_without_an_end",
                     [] { return hand_made(four, 4, bytes(12, 0x00), {}); },
                     patch_fault::malformed},
        damaged_case{"metadata_past_the_end", [] { return hand_made(four, 4, {0x90}, {}); },
                     patch_fault::malformed},
        damaged_case{"source_read_past_the_source",
                     [] {
                       // The target has room for six bytes, so the source's four are the limit
                       // that is crossed.
                       return hand_made(four, 6, {no_metadata, act(source_read, 6)}, {});
                     },
                     patch_fault::malformed},
        damaged_case{"action_past_the_target",
                     [] {
                       // The source could give three bytes, but the target takes two.
                       return hand_made(four, 2, {no_metadata, act(source_read, 3)}, {});
                     },
                     patch_fault::malformed},
        damaged_case{"target_read_past_the_patch",
                     [] {
                       // Four bytes are announced and one follows; the footer must not be read as
                       // the rest.
                       return hand_made(four, 4, {no_metadata, act(target_read, 4), 9}, {});
                     },
                     patch_fault::malformed},
        damaged_case{"source_copy_before_the_source",
                     [] {
                       // A copy's offset keeps its sign in the lowest bit: 0x83 holds 3, which is
                       // minus 1, one byte before the start.
                       return hand_made(four, 2, {no_metadata, act(source_copy, 2), 0x83}, {});
                     },
                     patch_fault::malformed},
        damaged_case{"source_copy_past_the_source",
                     [] {
                       // 0x86 holds 6, which is plus 3: two bytes from position 3 would end at 5,
                       // past the source's four.
                       return hand_made(four, 2, {no_metadata, act(source_copy, 2), 0x86}, {});
                     },
                     patch_fault::malformed},
        damaged_case{"target_copy_of_what_is_not_written",
                     [] {
                       // One byte is written, and 0x82 moves the copy to position 1, the very byte
                       // that is to be written next.
                       return hand_made(
                           four, 4, {no_metadata, act(source_read, 1), act(target_copy, 2), 0x82},
                           {});
                     },
                     patch_fault::malformed},
        damaged_case{"actions_end_before_the_target",
                     [] {
                       return hand_made(four, 4, {no_metadata, act(source_read, 3)}, {});
                     },
                     patch_fault::truncated},
        damaged_case{"target_check_differs",
                     [] {
                       // The actions give 1, 2, 3, 4 without a fault, but the footer has the CRC
                       // of 4, 3, 2, 1.
                       return hand_made(four, 4, {no_metadata, act(source_read, 4)}, {4, 3, 2, 1});
                     },
                     patch_fault::wrong_result}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BpsTargetCopy, RepeatsWhatItWritesAsItGoes) {
  // One byte read from the patch, then copied from one behind: a run of seven.
  const bytes target(8, 0x77);
  // The offset 0x80 is zero, so the copy reads from position 0 while writing from position 1. It
  // has to go byte by byte: a block copy would take bytes not yet written.
  const patch_result result = apply_bps(
      four, hand_made(four, 8, {no_metadata, act(target_read, 1), 0x77, act(target_copy, 7), 0x80},
                      target));
  ASSERT_FALSE(result.problem);
  EXPECT_EQ(result.rom, target);
}

}  // namespace
}  // namespace brevanta::testing
