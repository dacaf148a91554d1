// The patchers against patches made by Flips (tests/fixtures/patches), not
// by the tests' own makers: its IPS and BPS (delta and linear) encoders, the
// truncation extension, RLE, and patches made for a headered dump.
#include "intake/bps_patch.hpp"
#include "intake/ips_patch.hpp"
#include "intake/rom_pipeline.hpp"
#include "test_support.hpp"

namespace brevanta::testing {
namespace {

bytes fixture(const std::string& name) {
  return read_file(std::filesystem::path(BREVANTA_SOURCE_DIR) / "tests/fixtures/patches" / name);
}

class FlipsPatch : public ::testing::TestWithParam<std::string> {};

TEST_P(FlipsPatch, MakesItsTargetByteForByte) {
  const std::string target = GetParam().substr(0, GetParam().find('.')) + ".target.md";
  const patch_result result = apply_patch(fixture("source.md"), fixture(GetParam()));
  ASSERT_FALSE(result.problem) << static_cast<int>(result.problem->fault);
  EXPECT_EQ(result.rom, fixture(target));
}

INSTANTIATE_TEST_SUITE_P(Patches, FlipsPatch,
                         ::testing::Values("few-bytes.ips", "few-bytes.bps", "few-bytes.linear.bps",
                                           "grown.ips", "grown.bps", "grown.linear.bps",
                                           "shrunk.bps", "shrunk.linear.bps", "runs.ips",
                                           "runs.bps", "runs.linear.bps"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Flips writes, in front of "EOF" and the truncation's three bytes, a record
// header of 0xFFF8 bytes with none behind it, which its own applier refuses
// too; without that record, the truncation cuts the ROM to its target.
TEST(FlipsPatchEnd, TheTruncationCutsTheRomToItsTarget) {
  bytes patch = fixture("shrunk.ips");
  const patch_result as_written = apply_ips(fixture("source.md"), patch);
  ASSERT_TRUE(as_written.problem);
  EXPECT_EQ(as_written.problem->fault, patch_fault::truncated);
  const std::size_t stray = patch.size() - 3 - 3 - 5;
  EXPECT_EQ(as_written.problem->at, stray);
  patch.erase(patch.begin() + static_cast<std::ptrdiff_t>(stray),
              patch.begin() + static_cast<std::ptrdiff_t>(stray + 5));
  const patch_result result = apply_ips(fixture("source.md"), patch);
  ASSERT_FALSE(result.problem);
  EXPECT_EQ(result.rom, fixture("shrunk.target.md"));
}

// Bytes behind "EOF" other than the three of a truncation: no IPS holds
// them, so the patch is refused, not read as a truncation of its first three.
TEST(FlipsPatchEnd, BytesAfterTheEndThatAreNoTruncationAreRefused) {
  const bytes patch = fixture("few-bytes.ips");
  for (const bytes& behind :
       {bytes{0x00, 0x80, 0x00, 0x0A}, bytes{0x00, 0x80, 0x00, 'P', 'A'}, bytes(20, 0x00)}) {
    const patch_result result = apply_ips(fixture("source.md"), join({patch, behind}));
    ASSERT_TRUE(result.problem);
    EXPECT_EQ(result.problem->fault, patch_fault::malformed);
    EXPECT_EQ(result.problem->at, patch.size());
  }
}

struct dump_patch_case {
  const char* patch;
  bool made_for_the_dump;
};

void PrintTo(const dump_patch_case& c, std::ostream* out) {
  *out << c.patch;
}

class FlipsPatchOnADump : public ::testing::TestWithParam<dump_patch_case> {};

// Patches made for the plain ROM and for the headered dump, each on the
// headered dump: the run gets the plain patched ROM either way.
TEST_P(FlipsPatchOnADump, GivesThePlainPatchedRom) {
  const bytes patch = fixture(GetParam().patch);
  const prepared_rom prepared =
      prepare_rom({fixture("source-headered.bin"), fixture("source-headered.bin").size()},
                  {.patch = patch, .patch_name = GetParam().patch});
  ASSERT_FALSE(prepared.patch_refused) << static_cast<int>(prepared.patch_refused->fault);
  EXPECT_EQ(prepared.made_plain, copier_layout::headered);
  EXPECT_TRUE(prepared.patched);
  EXPECT_EQ(prepared.patched_as_dumped, GetParam().made_for_the_dump);
  EXPECT_EQ(prepared.rom, fixture("few-bytes.target.md"));
}

INSTANTIATE_TEST_SUITE_P(Patches, FlipsPatchOnADump,
                         ::testing::Values(dump_patch_case{"few-bytes.ips", false},
                                           dump_patch_case{"few-bytes.bps", false},
                                           dump_patch_case{"few-bytes-for-headered.ips", true},
                                           dump_patch_case{"few-bytes-for-headered.bps", true}),
                         [](const auto& info) {
                           std::string name = info.param.patch;
                           std::replace(name.begin(), name.end(), '.', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(FlipsPatchOnADump, ABpsForNeitherIsRefusedWithThePlainRomsCrc) {
  bytes other = fixture("source-headered.bin");
  other[0x2000] ^= 1;
  const prepared_rom prepared =
      prepare_rom({other, other.size()}, {.patch = fixture("few-bytes-for-headered.bps")});
  ASSERT_TRUE(prepared.patch_refused);
  EXPECT_EQ(prepared.patch_refused->fault, patch_fault::wrong_rom);
  EXPECT_EQ(prepared.patch_refused->actual_size, other.size() - 512);
}

TEST(PatchKinds, UpsAndXdeltaAreToldAsNotApplied) {
  const bytes rom = fixture("source.md");
  const bytes ups = {'U', 'P', 'S', '1', 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bytes vcdiff = {0xD6, 0xC3, 0xC4, 0x00, 0x00};
  for (const auto& [patch, name, kind] :
       {std::tuple{ups, "Hack.ups", patch_kind::ups},
        std::tuple{vcdiff, "Hack.xdelta", patch_kind::vcdiff},
        std::tuple{bytes(40, 7), "Hack.vcdiff", patch_kind::vcdiff}}) {
    const patch_result result = apply_patch(rom, patch, name);
    ASSERT_TRUE(result.problem) << name;
    EXPECT_EQ(result.problem->fault, patch_fault::not_applied) << name;
    EXPECT_EQ(result.problem->kind, kind) << name;
  }
}

}  // namespace
}  // namespace brevanta::testing
