/*
 * Checks list_gzip and read_gzip against archives made by the real gzip and pigz commands in a
 * temporary folder. A test writes a ROM, compresses it, then lists the archive for its entry's
 * name or runs a pass that collects the entry's bytes and how it ended. Joined members and zero
 * padding must come out as one entry. The damaged archives start as good ones and are changed in
 * memory before being written back, so each case differs from a readable archive by a single edit.
 */
#include "intake/gzip_archive.hpp"

#include "archive_support.hpp"
#include "intake/crc32.hpp"

namespace brevanta::testing {
namespace {

// Tests built on this fixture, the damage cases included, are skipped when the gzip command is not
// there.
class GzipArchive : public temporary_folder_test {
 protected:
  void SetUp() override {
    // The base class goes first, as in any derived fixture; a skip here keeps the test body from
    // running.
    temporary_folder_test::SetUp();
    if (!tool_present("gzip")) {
      GTEST_SKIP() << "gzip is not installed: the gzip reader is not tested against it";
    }
  }

  // `name` gzipped by the gzip command with `options`; gives the archive's path.
  std::filesystem::path gzipped(const std::string& name, const bytes& content,
                                const std::string& options = "") {
    // gzip replaces this file with the compressed one, so the plain copy is gone afterwards and
    // tests compare with the bytes they kept.
    write_file(folder / name, content);
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and this function
    // gives back a path. The -f option lets gzip overwrite an archive of the same name without
    // asking.
    EXPECT_EQ(run_command("cd " + shell_quoted(folder) + " && gzip -f " + options + " " +
                          shell_quoted(name)),
              0);
    return folder / (name + ".gz");
  }

  static archive_source source_of(const std::filesystem::path& path) {
    return file_source(path).value();
  }
};

TEST_F(GzipArchive, OneRomNamedByItsHeaderAndUnpackedWhole) {
  const bytes rom = rom_like(300 * 1024 + 1, 1);
  const auto archive = gzipped("Game (Japan).md", rom, "-9");
  // The archive's name passed in differs from the stored one, so the expected name can only have
  // come from the gzip header.
  const archive_listing listing = list_gzip(source_of(archive), "renamed.gz");
  ASSERT_FALSE(listing.problem);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, "Game (Japan).md");
  // Its size is known once the pass has read it all, never from the last four bytes.
  EXPECT_EQ(listing.entries[0].size, std::nullopt);
  EXPECT_EQ(listing.entries[0].support, entry_support::readable);

  const pass_result pass = run_pass(
      [&](const entry_handlers& handlers) { return read_gzip(source_of(archive), handlers); });
  EXPECT_FALSE(pass.outcome);
  EXPECT_EQ(pass.bytes_of.at(0), rom);
  EXPECT_EQ(pass.ended.at(0), std::nullopt);
  EXPECT_FALSE(pass.pieces_after_end);
}

TEST_F(GzipArchive, WithoutAStoredNameTheArchivesNameWithoutGz) {
  // With -n gzip stores no file name, which leaves the archive's own name as the only source for
  // the entry's.
  const auto archive = gzipped("Sonic.bin", rom_like(5000, 2), "-n");
  std::filesystem::rename(archive, folder / "Other Name.BIN.GZ");
  const archive_listing listing =
      list_gzip(source_of(folder / "Other Name.BIN.GZ"), "Other Name.BIN.GZ");
  ASSERT_FALSE(listing.problem);
  // The ending is matched without regard to case, and the rest of the name keeps its capitals.
  EXPECT_EQ(listing.entries.at(0).name, "Other Name.BIN");
}

// The byte 0xE9 followed by 'm' is not valid UTF-8, so it is taken as Latin-1 and becomes 0xC3
// 0xA9. The second name is valid UTF-8 already and must pass through unchanged, not be converted a
// second time.
TEST_F(GzipArchive, StoredNamesInUtf8OrLatin1ComeOutInUtf8) {
  // The format says Latin-1; gzip stores a name's bytes as the file system holds them.
  const auto latin1 = gzipped("Pok\xE9mon.md", rom_like(3000, 7));
  EXPECT_EQ(list_gzip(source_of(latin1), "x.gz").entries.at(0).name, "Pok\xC3\xA9mon.md");
  const auto utf8 = gzipped("\xE3\x83\x9D\xE3\x82\xB1.md", rom_like(3000, 8));
  EXPECT_EQ(list_gzip(source_of(utf8), "x.gz").entries.at(0).name, "\xE3\x83\x9D\xE3\x82\xB1.md");
}

TEST_F(GzipArchive, MembersJoinedAndZerosBehindThemAreOneEntry) {
  const bytes first = rom_like(70000, 3);
  const bytes second = rom_like(12345, 4);
  const bytes joined =
      join({read_file(gzipped("a.md", first)), read_file(gzipped("b.md", second)), bytes(512, 0)});
  write_file(folder / "joined.md.gz", joined);
  const pass_result pass = run_pass([&](const entry_handlers& handlers) {
    return read_gzip(source_of(folder / "joined.md.gz"), handlers);
  });
  EXPECT_FALSE(pass.outcome);
  // The entry holds 70000 + 12345 = 82345 bytes; the 512 zeros add nothing to it. Its name is that
  // of the first member.
  EXPECT_EQ(pass.bytes_of.at(0), join({first, second}));
  EXPECT_EQ(list_gzip(source_of(folder / "joined.md.gz"), "joined.md.gz").entries.at(0).name,
            "a.md");
}

// pigz writes a member of many deflate blocks; with --independent each block
// stands alone; block-gzip tools end with an empty member.
TEST_F(GzipArchive, MadeByPigzAndEndedByAnEmptyMemberIsOneEntry) {
  if (!tool_present("pigz")) {
    GTEST_SKIP() << "pigz is not installed: the gzip reader is not tested against it";
  }
  // With blocks of 128 KiB this makes four full blocks and a last one of 88 KiB and 5 bytes.
  const bytes rom = rom_like(600 * 1024 + 5, 9);
  write_file(folder / "Game.md", rom);
  ASSERT_EQ(run_command("cd " + shell_quoted(folder) +
                        " && pigz -k -b 128 --independent Game.md && gzip -c </dev/null >empty.gz"),
            0);
  // Both files are read into memory before the write begins, so Game.md.gz can be replaced by its
  // own longer form.
  write_file(folder / "Game.md.gz",
             join({read_file(folder / "Game.md.gz"), read_file(folder / "empty.gz")}));
  const pass_result pass = run_pass([&](const entry_handlers& handlers) {
    return read_gzip(source_of(folder / "Game.md.gz"), handlers);
  });
  EXPECT_FALSE(pass.outcome);
  EXPECT_EQ(pass.bytes_of.at(0), rom);
}

TEST_F(GzipArchive, NotWantedIsNotRead) {
  const auto archive = gzipped("a.md", rom_like(50000, 5));
  // The count is reached through a pointer, so it still shows the reads made through the source
  // handed to read_gzip.
  const counted_source source = counted(source_of(archive));
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return read_gzip(source.source, handlers); },
               [](std::size_t) { return false; });
  // Leaving out an entry is no failure: the pass has no problem, reports no end for the entry and
  // reads not one byte.
  EXPECT_FALSE(pass.outcome);
  EXPECT_TRUE(pass.ended.empty());
  EXPECT_EQ(*source.bytes_read, 0u);
}

struct damage_case {
  const char* name;
  // Changes the complete archive in place, and may make it shorter or longer.
  std::function<void(bytes&)> damage;
  archive_fault fault;
};

void PrintTo(const damage_case& c, std::ostream* out) {
  *out << c.name;
}

class DamagedGzip : public GzipArchive, public ::testing::WithParamInterface<damage_case> {};

TEST_P(DamagedGzip, IsRefusedWhenRead) {
  bytes archive = read_file(gzipped("a.md", rom_like(100000, 6)));
  GetParam().damage(archive);
  write_file(folder / "damaged.gz", archive);
  const pass_result pass = run_pass([&](const entry_handlers& handlers) {
    return read_gzip(source_of(folder / "damaged.gz"), handlers);
  });
  // Must be an ASSERT, since the lines below look inside the problem.
  ASSERT_TRUE(pass.outcome);
  EXPECT_EQ(pass.outcome->fault, GetParam().fault);
  // The entry's end carries the same problem as the pass, so whoever received its bytes learns
  // that they are not to be kept.
  EXPECT_EQ(pass.ended.at(0), pass.outcome);
}

// A member ends with eight bytes, the CRC-32 and then the size, both lowest byte first. Changing
// the byte at size - 8 alters the CRC, and changing the last byte shifts the stored size by 16
// MiB. A lone 0x1F behind the member is the first byte of another gzip header, so it counts as a
// cut member and not as trailing bytes. The third byte names the method, where deflate is 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedGzip,
    ::testing::Values(
        damage_case{"crc_changed", [](bytes& a) { a[a.size() - 8] ^= 1; },
                    archive_fault::check_failed},
        damage_case{"size_changed", [](bytes& a) { a[a.size() - 1] ^= 1; },
                    archive_fault::check_failed},
        damage_case{"cut_short", [](bytes& a) { a.resize(a.size() / 2); },
                    archive_fault::truncated},
        damage_case{"trailer_missing", [](bytes& a) { a.erase(a.end() - 8, a.end()); },
                    archive_fault::truncated},
        damage_case{"garbage_behind",
                    [](bytes& a) {
                      a.insert(a.end(), {'j', 'u', 'n', 'k'});
                    },
                    archive_fault::trailing_bytes},
        // Zeros behind it are padding, but not when something else follows them.
        damage_case{"garbage_behind_zeros",
                    [](bytes& a) {
                      a.insert(a.end(), 1000, 0);
                      a.push_back(1);
                    },
                    archive_fault::trailing_bytes},
        damage_case{"next_member_cut_short",
                    [](bytes& a) {
                      // A vector must not insert a range of itself, so the second member is taken
                      // from a copy.
                      const bytes first = a;
                      a.insert(a.end(), first.begin(), first.begin() + 2000);
                    },
                    archive_fault::truncated},
        damage_case{"next_member_cut_to_its_first_byte", [](bytes& a) { a.push_back(0x1F); },
                    archive_fault::truncated},
        damage_case{"not_gzip", [](bytes& a) { a[0] = 'P'; }, archive_fault::not_this_kind},
        damage_case{"another_method", [](bytes& a) { a[2] = 7; }, archive_fault::unsupported}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevanta::testing
