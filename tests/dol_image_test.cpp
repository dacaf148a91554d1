/*
 * Tests how the DOL is laid out and how a ROM becomes the cartridge area and its record. The area
 * is the ROM, cut at cartridge_area_size or filled up to it with 0xFF. The record is sixteen
 * bytes: a big-endian length, then twelve check bytes, each the complement of the XOR of every
 * twelfth ROM byte from its own position on. Writing the area yields the record, so the area has
 * to be written first.
 */
#include "core/dol_image.hpp"

#include <cerrno>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

constexpr std::size_t area_size = cartridge_area_size;

TEST(CheckLanes, SameForAnyWayOfCuttingTheRom) {
  const bytes rom = pattern(100003, 6);
  const bytes expected = expected_record(rom);
  // The lane reached has to carry over from one add to the next. Sizes around 12 and 24 shift the
  // cuts against the lanes, and the ROM itself leaves 7 bytes after its last full round of twelve.
  for (const std::size_t piece : {1, 5, 11, 23, 24, 25, 4096, 100003}) {
    check_lanes lanes;
    for (std::size_t at = 0; at < rom.size(); at += piece) {
      lanes.add(std::span(rom).subspan(at, std::min(piece, rom.size() - at)));
    }
    const auto check_bytes = lanes.check_bytes();
    // Skips the record's first four bytes, the length, which the lanes do not give.
    EXPECT_EQ(bytes(check_bytes.begin(), check_bytes.end()),
              bytes(expected.begin() + 4, expected.end()))
        << "pieces of " << piece;
  }
}

TEST(DolLayout, FivePiecesFromTheHeaderEmptySegmentsTakeNoRoom) {
  const dol_layout layout = dol_layout_of({3000, -5, 500});
  EXPECT_EQ(layout.head, 3000u);
  EXPECT_EQ(layout.cartridge_area, area_size);
  EXPECT_EQ(layout.middle, 0u);
  EXPECT_EQ(layout.cartridge_record, 16u);
  EXPECT_EQ(layout.tail, 500u);
  EXPECT_EQ(layout.total(), 3000u + area_size + 16u + 500u);
  // The three lengths alone add up to 6442450941, past 32 bits, so the total needs a wider type.
  EXPECT_EQ(dol_layout_of({0x7fffffff, 0x7fffffff, 0x7fffffff}).total(),
            3ull * 0x7fffffff + area_size + 16u);
}

struct record_case {
  const char* name;
  bytes rom;
  bytes record;
};

class CartridgeArea : public ::testing::TestWithParam<record_case> {};

TEST_P(CartridgeArea, HoldsTheRomThenFillerAndTheRecordFollows) {
  const record_case& c = GetParam();
  byte_source rom = memory_source(c.rom);
  bytes written;
  dol_sink dol = memory_sink(written);

  const cartridge_area area = write_cartridge_area(rom, dol);
  ASSERT_EQ(area.outcome, transfer::complete);
  EXPECT_FALSE(area.rom_larger_than_area);
  ASSERT_EQ(write_cartridge_record(dol, area.record), transfer::complete);

  bytes filled = c.rom;
  filled.resize(area_size, 0xFF);
  EXPECT_TRUE(written == join({filled, c.record}));
}

// Check bytes of lanes that XOR to zero, as with no ROM bytes or a single zero; only the length
// tells those two apart.
const bytes ff(12, 0xFF);

// In the worked example byte 13 falls into the first lane again: 01 XOR 0D is 0C, whose complement
// is F3. Of the hundred FF bytes the first four lanes get nine each and end as 00; the others get
// each eight, which cancel out and end as FF.
INSTANTIATE_TEST_SUITE_P(
    Cases, CartridgeArea,
    ::testing::Values(
        record_case{"worked_example",
                    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D},
                    {0x00, 0x00, 0x00, 0x0D, 0xF3, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6,
                     0xF5, 0xF4, 0xF3}},
        record_case{"empty", {}, join({{0, 0, 0, 0}, ff})},
        record_case{"one_zero_byte", {0x00}, join({{0, 0, 0, 1}, ff})},
        record_case{
            "twelve_bytes_one_per_lane",
            {0x00, 0x01, 0x0A, 0x0D, 0x1A, 0x7F, 0x80, 0xAA, 0x55, 0xFE, 0xFF, 0x3C},
            {0, 0, 0, 12, 0xFF, 0xFE, 0xF5, 0xF2, 0xE5, 0x80, 0x7F, 0x55, 0xAA, 0x01, 0x00, 0xC3}},
        record_case{"hundred_ff_bytes",
                    bytes(100, 0xFF),
                    {0, 0, 0, 0x64, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CartridgeAreaCap, FullRomGetsNoFillerAndIsNotLarger) {
  const bytes full_rom = pattern(area_size, 8);
  byte_source rom = memory_source(full_rom);
  bytes written;
  dol_sink dol = memory_sink(written);
  const cartridge_area area = write_cartridge_area(rom, dol);
  EXPECT_EQ(area.record.rom_length, cartridge_area_size);
  EXPECT_FALSE(area.rom_larger_than_area);
  // Byte 1 holds bits 16 to 23 of the length: 0x40 there is 4 MiB.
  EXPECT_EQ(encode_cartridge_record(area.record)[1], 0x40);
  EXPECT_EQ(written.size(), area_size);
}

TEST(CartridgeAreaCap, LongerRomIsCutAndTheRestStaysUnread) {
  const bytes longer = join({pattern(area_size, 8), {0xAB, 0xCD}});
  byte_source rom = memory_source(longer);
  bytes written;
  dol_sink dol = memory_sink(written);
  const cartridge_area area = write_cartridge_area(rom, dol);
  EXPECT_EQ(area.record.rom_length, cartridge_area_size);
  EXPECT_TRUE(area.rom_larger_than_area);
  // Finding out that the ROM is longer must not consume its next byte.
  EXPECT_EQ(rom.read(1)[0], 0xAB);
  EXPECT_TRUE(written == pattern(area_size, 8));
}

TEST(CartridgeAreaCap, FailuresOfEitherSideAreReported) {
  const bytes some = pattern(1000, 8);
  byte_source rom = memory_source(some);
  bytes room;
  dol_sink full = memory_sink(room, 10);
  EXPECT_EQ(write_cartridge_area(rom, full).outcome, transfer::output_failed);

  // A read error after 100 bytes must not pass for a short ROM.
  byte_source failing = failing_source(pattern(100, 8), EIO);
  bytes written;
  dol_sink dol = memory_sink(written);
  EXPECT_EQ(write_cartridge_area(failing, dol).outcome, transfer::input_failed);
}

}  // namespace
}  // namespace brevanta::testing
