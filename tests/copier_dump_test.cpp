#include "intake/copier_dump.hpp"

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

// A cartridge of `blocks` whole 16 KiB blocks, every byte value in its body.
bytes plain_cartridge(std::size_t blocks) {
  return cartridge({}, pattern(blocks * copier_block_size - 0x200, 7));
}

struct dump_case {
  const char* name;
  bytes file;
  copier_layout layout;
  bytes plain;  // what the run gets
};

void PrintTo(const dump_case& c, std::ostream* out) {
  *out << c.name;
}

class CopierDump : public ::testing::TestWithParam<dump_case> {};

TEST_P(CopierDump, MadePlainAsTheCartridgeHoldsIt) {
  const dump_case& c = GetParam();
  EXPECT_EQ(survey_rom(c.file).copier, c.layout);
  const plain_dump made = make_plain(c.file);
  EXPECT_EQ(made.layout, c.layout);
  EXPECT_EQ(made.rom, c.plain);
  if (c.layout != copier_layout::none) {
    const rom_facts facts = survey_rom(made.rom);
    EXPECT_EQ(facts.kind, rom_kind::cartridge);
    EXPECT_TRUE(facts.checksum_matches());
  }
}

const bytes three_blocks = plain_cartridge(3);
const bytes size_fits_no_mark = pattern(copier_block_size + copier_header_size, 9);

INSTANTIATE_TEST_SUITE_P(
    Cases, CopierDump,
    ::testing::Values(
        dump_case{"smd_interleaved", join({smd_header(3), interleaved(three_blocks)}),
                  copier_layout::interleaved, three_blocks},
        dump_case{"smd_one_block", join({smd_header(1), interleaved(plain_cartridge(1))}),
                  copier_layout::interleaved, plain_cartridge(1)},
        dump_case{"headered_bin", join({pattern(512, 5), three_blocks}), copier_layout::headered,
                  three_blocks},
        // A headered dump whose copier also wrote the signature: its ROM stands plainly behind.
        dump_case{"headered_with_smd_signature", join({smd_header(3), three_blocks}),
                  copier_layout::headered, three_blocks},
        dump_case{"plain_cartridge", three_blocks, copier_layout::none, three_blocks},
        dump_case{"size_fits_no_mark", size_fits_no_mark, copier_layout::none, size_fits_no_mark},
        dump_case{"empty", {}, copier_layout::none, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevanta::testing
