/*
 * Checks how bytes and names are sorted into file kinds, which entries of a listing count as ROMs,
 * and when a 7z volume can be read by itself. The first tests build bytes, names and listings in
 * memory and hand them to kind_of, rom_entries and is_rom_name. The last one makes real volumes
 * with the 7zz command in a temporary folder and goes the reader's whole way: file_source, the
 * first bytes, kind_of, then an archive_reader's listing.
 */
#include "intake/archive_reader.hpp"

#include "archive_support.hpp"

namespace brevanta::testing {
namespace {

// A literal arrives through a string_view, which ends at the first zero byte: the eight bytes
// written for 7z come out as six, still that format's whole signature.
bytes text_bytes(std::string_view text) {
  return bytes(text.begin(), text.end());
}

// One row of the table. The name ends the test's name, so it may hold only letters, digits and
// underscores and must not come twice.
struct kind_case {
  const char* name;
  bytes first_bytes;
  std::string file_name;
  file_kind kind;
};

void PrintTo(const kind_case& c, std::ostream* out) {
  *out << c.name;
}

class FileKind : public ::testing::TestWithParam<kind_case> {};

TEST_P(FileKind, IsToldByTheFirstBytesAndTheNameBreaksTies) {
  EXPECT_EQ(kind_of(GetParam().first_bytes, GetParam().file_name), GetParam().kind);
}

// Behind the 512 zero bytes of a row below, its header moves from 0x100 to 0x300.
const bytes plain_rom = cartridge({}, pattern(0x1000, 3));

// Rows with equal bytes show where the name decides: pattern(512, 4) is a zip as Game.ZIP and a
// ROM as Game.dat. BZh9 is not enough for bzip2; the block mark 1AY&SY has to follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileKind,
    ::testing::Values(
        kind_case{"zip_named_as_a_rom", text_bytes("PK\x03\x04rest"), "Game.md", file_kind::zip},
        kind_case{"seven_zip_of_any_name", text_bytes("7z\xBC\xAF\x27\x1C\x00\x04"), "Game",
                  file_kind::seven_zip},
        kind_case{"first_volume_has_the_mark", text_bytes("7z\xBC\xAF\x27\x1C\x00\x04"),
                  "Game.7z.001", file_kind::seven_zip},
        kind_case{"later_volume", pattern(512, 1), "Game.7z.002", file_kind::seven_zip_volume},
        kind_case{"zip_part", pattern(512, 1), "Game.z01", file_kind::zip_volume},
        kind_case{"spanned_zip", text_bytes("PK\x07\x08PK\x03\x04"), "Game.zip",
                  file_kind::zip_volume},
        kind_case{"gzip", {0x1F, 0x8B, 0x08, 0x08}, "Game.bin", file_kind::gzip},
        kind_case{"rar", text_bytes("Rar!\x1A\x07\x01"), "Game.rar", file_kind::rar},
        kind_case{"bzip2", text_bytes("BZh91AY&SY"), "Game.bz2", file_kind::bzip2},
        kind_case{"bz_alone_is_no_bzip2", text_bytes("BZh9 and so on"), "Game.md", file_kind::rom},
        kind_case{"ips", text_bytes("PATCHEOF"), "Hack.bin", file_kind::ips},
        kind_case{"vcdiff", {0xD6, 0xC3, 0xC4, 0x00}, "Hack.patch", file_kind::vcdiff},
        kind_case{"xdelta_by_name", pattern(16, 2), "Hack.xdelta", file_kind::vcdiff},
        kind_case{"ups_by_name", pattern(16, 2), "Hack.UPS", file_kind::ups},
        // A Genesis header at 0x100 (or behind a copier's 512 bytes) outweighs the name.
        kind_case{"rom_named_as_a_zip", plain_rom, "Game.zip", file_kind::rom},
        kind_case{"headered_rom_named_as_a_7z", join({bytes(512, 0), plain_rom}), "Game.7z",
                  file_kind::rom},
        kind_case{"zip_by_name_alone", pattern(512, 4), "Game.ZIP", file_kind::zip},
        kind_case{"anything_else", pattern(512, 4), "Game.dat", file_kind::rom}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileKind, TarIsToldByItsMarkAt257) {
  bytes tar(512, 0);
  std::copy_n("ustar", 5, tar.begin() + 257);
  EXPECT_EQ(kind_of(tar, "Game.tar"), file_kind::tar);
}

archive_listing listing_of(std::initializer_list<const char*> names) {
  archive_listing listing;
  for (const char* name : names) {
    archive_entry entry;
    entry.name = name;
    // Only the exact name "set" becomes a folder; other entries keep the default support.
    if (entry.name == "set") {
      entry.support = entry_support::folder;
    }
    listing.entries.push_back(entry);
  }
  return listing;
}

TEST(RomEntries, AreTheRomsByNameOrTheOneFileThatIsNoPatch) {
  // The results are positions in the listing: the folder is 0, so set/A.md is 1 and set/B.SMD is
  // 3.
  EXPECT_EQ(rom_entries(listing_of({"set", "set/A.md", "readme.txt", "set/B.SMD", "A.ips"})),
            (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(rom_entries(listing_of({"__MACOSX/._A.md", "._A.md", "A.gen"})),
            std::vector<std::size_t>{2});
  EXPECT_EQ(rom_entries(listing_of({"Game", "Game.bps"})), std::vector<std::size_t>{0});
  // Two files that are no patches leave no single candidate, so neither is taken.
  EXPECT_EQ(rom_entries(listing_of({"Game", "readme.txt"})), std::vector<std::size_t>{});
  EXPECT_EQ(rom_entries(listing_of({"MD1001.000", "Hack.ips"})), std::vector<std::size_t>{0});
  // macOS's resource forks are none, wherever they stand.
  EXPECT_EQ(rom_entries(listing_of(
                {"__MACOSX/._Game.md", "__MACOSX/Game.md", "folder/._Game.md", "Game.md"})),
            std::vector<std::size_t>{3});
}

// A ROM's name is told by its own last part, whichever separator its folders use, a drive too.
TEST(RomNames, AreToldByTheLastPartOfTheirPath) {
  for (const char* name : {"dir\\sub\\Back Slash.md", "C:\\Games\\Drive: Letter.md", "C:Game.md",
                           "../../evil/Escape.md", "mixed/folders\\Both.gen", "Plain (World).md"}) {
    EXPECT_TRUE(is_rom_name(name)) << name;
  }
  // Here the ROM's ending belongs to a folder, and the last part is readme.txt.
  EXPECT_FALSE(is_rom_name("Game.md/readme.txt"));
  // An archive inside an archive is told by its name.
  EXPECT_EQ(kind_of({}, "inner/Game (World).zip"), file_kind::zip);
  EXPECT_EQ(kind_of({}, "Game.md"), file_kind::rom);
}

using SevenZipVolumes = temporary_folder_test;

TEST_F(SevenZipVolumes, AreToldToBeJoinedUnlessOneHoldsTheWhole) {
  if (!tool_present("7zz")) {
    GTEST_SKIP() << "7zz (Debian: 7zip) is not installed: 7z volumes are not tested";
  }
  write_file(folder / "Game.md", rom_like(300 * 1024, 5));
  // With -mx0 nothing is compressed, so 300 KiB cannot fit in one volume of 100 KiB and
  // parts.7z.002 must exist. The second archive fits in its first 10 MiB volume.
  ASSERT_EQ(run_command("cd " + shell_quoted(folder) +
                        " && 7zz a -bso0 -bsp0 -mx0 -v100k parts.7z Game.md && 7zz a -bso0 "
                        "-bsp0 -v10m whole.7z Game.md"),
            0);
  for (const char* name : {"parts.7z.001", "parts.7z.002"}) {
    const archive_source source = file_source(folder / name).value();
    bytes start(kind_examined_size);
    // Cut to the count read, or a shorter file would be judged with zeros behind it.
    start.resize(source.read(0, start));
    const archive_reader reader(kind_of(start, name), source, name);
    ASSERT_TRUE(reader.listing().problem) << name;
    EXPECT_EQ(reader.listing().problem->fault, archive_fault::in_volumes) << name;
  }
  // A .001 ending does not make a file incomplete: this volume holds the whole archive and lists
  // its one entry.
  const archive_reader whole(file_kind::seven_zip, file_source(folder / "whole.7z.001").value(),
                             "whole.7z.001");
  EXPECT_FALSE(whole.listing().problem);
  EXPECT_EQ(whole.listing().entries.size(), 1u);
}

}  // namespace
}  // namespace brevanta::testing
