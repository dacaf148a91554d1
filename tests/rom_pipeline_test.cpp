/*
 * Checks the way from a ROM file's bytes to the bytes that a run gets. A rom_capture gathers the
 * file in pieces up to a limit, and prepare_rom then undoes a copier's layout and applies a patch,
 * in that order, as the choices ask. The table compares the resulting bytes, facts and CRC-32 with
 * known ones, and the last test covers a file that was kept only in part.
 */
#include "intake/rom_pipeline.hpp"

#include "archive_support.hpp"
#include "intake/crc32.hpp"
#include "patch_makers.hpp"

namespace brevanta::testing {
namespace {

TEST(RomCapture, KeepsUpToItsLimitAndCountsEveryByte) {
  const bytes file = pattern(10000, 1);
  for (const std::uint64_t limit : {0ull, 1ull, 4097ull, 10000ull, 20000ull}) {
    rom_capture capture(limit);
    for (std::size_t at = 0; at < file.size(); at += 999) {
      // Pieces of 999 bytes put the limit 4097 inside the fifth piece (4 * 999 = 3996), so a piece
      // must be split, not kept or dropped whole.
      capture.add(std::span(file).subspan(at, std::min<std::size_t>(999, file.size() - at)));
    }
    const rom_file taken = capture.take();
    EXPECT_EQ(taken.size, file.size());
    EXPECT_EQ(taken.bytes,
              bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min<std::uint64_t>(limit, file.size()))));
    // A limit equal to the file's size, 10000 here, still counts as whole.
    EXPECT_EQ(taken.whole(), limit >= file.size());
    // The first take empties the capture, so its result has to be kept.
    EXPECT_EQ(capture.take().size, 0u);
  }
}

// A plain cartridge, a translation of it, and the dumps of the plain one.
const bytes plain = cartridge({}, rom_like(4 * copier_block_size - 0x200, 9));
// The checksum is written last, as word_sum has to see the filled run and the 5000 added bytes.
// Its place at 0x18E is in the header, outside the sum, so storing it does not change the sum.
const bytes translated = [] {
  bytes rom = plain;
  put_text(rom, 0x150, 48, "BREVANTA TRANSLATED");
  std::fill_n(rom.begin() + 0x1000, 300, std::uint8_t{0x4E});
  rom.insert(rom.end(), 5000, 0x71);
  put_u16(rom, 0x18E, word_sum(rom));
  return rom;
}();
// These four are built from the constants above when the program starts, in the order they are
// written here; moved above plain or translated, they would be made from empty bytes.
const bytes smd = join({smd_header(4), interleaved(plain)});
const bytes headered = join({bytes(copier_header_size, 0), plain});
const bytes bps = make_bps(plain, translated);
const bytes ips = make_ips(plain, translated);

struct pipeline_case {
  const char* name;
  bytes file;
  rom_choices choices;
  bytes rom;  // what the run gets
  copier_layout made_plain = copier_layout::none;
  bool patched = false;
  // The fault expected when the patch is refused; such rows have an empty rom, as the run then
  // gets no bytes rather than the unpatched ROM.
  std::optional<patch_fault> refused = std::nullopt;
};

void PrintTo(const pipeline_case& c, std::ostream* out) {
  *out << c.name;
}

class RomPipeline : public ::testing::TestWithParam<pipeline_case> {};

TEST_P(RomPipeline, MakesTheBytesTheRunGets) {
  const pipeline_case& c = GetParam();
  const prepared_rom prepared = prepare_rom({c.file, c.file.size()}, c.choices);
  EXPECT_EQ(prepared.rom, c.rom);
  EXPECT_EQ(prepared.size, c.rom.size());
  EXPECT_EQ(prepared.made_plain, c.made_plain);
  EXPECT_EQ(prepared.patched, c.patched);
  EXPECT_EQ(prepared.patch_refused.has_value(), c.refused.has_value());
  // Both sides are tested so that a mismatch, already reported by the line above, does not
  // dereference an empty optional.
  if (c.refused && prepared.patch_refused) {
    EXPECT_EQ(prepared.patch_refused->fault, *c.refused);
  }
  // The row's facts and CRC-32 are those of what the run gets.
  EXPECT_EQ(prepared.facts, survey_rom(c.rom));
  EXPECT_EQ(prepared.crc, crc32_of(c.rom));
}

// Both patches were made against the plain ROM, so the rows that start from a dump pass only if
// its layout is undone first. With make_plain off, the BPS patch meets the dump itself, which its
// source CRC-32 does not fit: wrong_rom.
INSTANTIATE_TEST_SUITE_P(
    Cases, RomPipeline,
    ::testing::Values(
        pipeline_case{"plain_as_it_is", plain, {}, plain},
        pipeline_case{"smd_made_plain", smd, {}, plain, copier_layout::interleaved},
        pipeline_case{"headered_made_plain", headered, {}, plain, copier_layout::headered},
        pipeline_case{"smd_as_it_is_when_turned_off", smd, {.make_plain = false}, smd},
        pipeline_case{"smd_made_plain_then_bps",
                      smd,
                      {.patch = bps},
                      translated,
                      copier_layout::interleaved,
                      true},
        pipeline_case{"headered_made_plain_then_ips",
                      headered,
                      {.patch = ips},
                      translated,
                      copier_layout::headered,
                      true},
        pipeline_case{
            "plain_then_bps", plain, {.patch = bps}, translated, copier_layout::none, true},
        // Made for the plain ROM, not for the dump as it is.
        pipeline_case{"bps_for_the_plain_rom_on_the_dump",
                      smd,
                      {.make_plain = false, .patch = bps},
                      {},
                      copier_layout::none,
                      false,
                      patch_fault::wrong_rom},
        pipeline_case{"no_patch_at_all",
                      plain,
                      {.patch = plain},
                      {},
                      copier_layout::none,
                      false,
                      patch_fault::not_a_patch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RomPipelineLimits, AFileKeptInPartIsNeitherMadePlainNorPatched) {
  // One byte below the file's size, so the capture counts the whole file but lacks its last byte.
  rom_capture capture(headered.size() - 1);
  capture.add(headered);
  const rom_file part = capture.take();
  const prepared_rom as_it_is = prepare_rom(part, {});
  EXPECT_EQ(as_it_is.made_plain, copier_layout::none);
  EXPECT_EQ(as_it_is.rom, part.bytes);
  // The size stays that of the whole file, one more than the bytes handed on.
  EXPECT_EQ(as_it_is.size, headered.size());
  const prepared_rom patched = prepare_rom(part, {.patch = ips});
  // An assertion that ends the test, since the next line dereferences the optional.
  ASSERT_TRUE(patched.patch_refused);
  EXPECT_EQ(patched.patch_refused->fault, patch_fault::too_large);
  EXPECT_TRUE(patched.rom.empty());
}

}  // namespace
}  // namespace brevanta::testing
