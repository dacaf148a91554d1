#include "intake/copier_dump.hpp"

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

// A cartridge of `blocks` whole 16 KiB blocks, every byte value in its body.
bytes plain_cartridge(std::size_t blocks) {
  // The cartridge's first 0x200 bytes count towards the whole blocks. blocks must be at least 1,
  // or the unsigned subtraction wraps round.
  return cartridge({}, pattern(blocks * copier_block_size - 0x200, 7));
}

struct dump_case {
  const char* name;
  bytes file;
  copier_layout layout;
  bytes plain;  // what the run gets
  std::string file_name = "";
  // Whether a survey of the file's first bytes alone sees the layout.
  bool seen_from_its_start = true;
};

void PrintTo(const dump_case& c, std::ostream* out) {
  *out << c.name;
}

class CopierDump : public ::testing::TestWithParam<dump_case> {};

TEST_P(CopierDump, MadePlainAsTheCartridgeHoldsIt) {
  const dump_case& c = GetParam();
  EXPECT_EQ(survey_rom(c.file).copier, c.seen_from_its_start ? c.layout : copier_layout::none);
  const plain_dump made = make_plain(c.file, c.file_name);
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
// Its copier wrote no mark at byte 8.
const bytes smd_without_mark = [] {
  bytes dump = join({smd_header(3), interleaved(three_blocks)});
  dump[8] = dump[9] = 0;
  return dump;
}();
// A cartridge whose name has a blank before "SEGA".
const bytes blank_before_sega = [] {
  header_fields fields;
  fields.system = " SEGA GENESIS";
  return cartridge(fields, pattern(5 * copier_block_size - 0x200, 4));
}();
// The Genesis header lands where a Super Magic Drive's and a Multi Game
// Doctor's both put it: the name decides.
const bytes both_layouts = [] {
  bytes file = pattern(2 * copier_block_size + copier_header_size, 6);
  for (const copier_layout layout :
       {copier_layout::interleaved, copier_layout::multi_game_doctor}) {
    for (std::size_t i = 0; i < 4; ++i) {
      file[dump_offset_of(layout, 0x100 + i, file.size())] = "SEGA"[i];
    }
  }
  return file;
}();

TEST(CopierDumpTie, BetweenTwoLayoutsIsBrokenByTheName) {
  EXPECT_EQ(make_plain(both_layouts, "Game.smd").layout, copier_layout::interleaved);
  EXPECT_EQ(make_plain(both_layouts, "Game.md").layout, copier_layout::interleaved);
  EXPECT_EQ(make_plain(both_layouts, "Game.mgd").layout, copier_layout::multi_game_doctor);
  EXPECT_EQ(make_plain(both_layouts, "MD1001.000").layout, copier_layout::multi_game_doctor);
}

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
        dump_case{"smd_without_its_mark", smd_without_mark, copier_layout::interleaved,
                  three_blocks},
        dump_case{"multi_game_doctor", multi_game_doctor(three_blocks),
                  copier_layout::multi_game_doctor, three_blocks, "MD1001.000", false},
        dump_case{"multi_game_doctor_named_md", multi_game_doctor(blank_before_sega),
                  copier_layout::multi_game_doctor, blank_before_sega, "Game.md", false},
        dump_case{"plain_cartridge", three_blocks, copier_layout::none, three_blocks},
        // A plain ROM is never taken for a dump, whatever its name.
        dump_case{"plain_cartridge_named_mgd", blank_before_sega, copier_layout::none,
                  blank_before_sega, "Game.mgd"},
        dump_case{"size_fits_no_mark", size_fits_no_mark, copier_layout::none, size_fits_no_mark},
        dump_case{"empty", {}, copier_layout::none, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevanta::testing
