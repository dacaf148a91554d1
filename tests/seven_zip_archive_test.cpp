/*
 * Packs one fixed set of files with the 7zz program under many methods, then checks what
 * seven_zip_archive lists, what it unpacks and which fault it gives. The fixture writes the files
 * into a folder, packed() makes an archive of them, and a reader built on that archive has its
 * listing ready before any entry is read. The tests of whole passes then collect the pieces and
 * the end of each entry through run_pass and compare them with the files that went in. Damage is
 * made by changing an archive's bytes or by a source that stops giving data. Without 7zz the tests
 * are skipped.
 */
#include "intake/seven_zip_archive.hpp"

#include <algorithm>

#include "archive_support.hpp"
#include "intake/crc32.hpp"
#include "intake/rom_pipeline.hpp"
#include "patch_makers.hpp"

namespace brevanta::testing {
namespace {

// The files put into each archive, by their names in it.
struct content_file {
  // Serves both as the path below the "in" folder and as the name expected in the listing, so it
  // is relative and uses forward slashes.
  std::string name;
  bytes content;
};

// Built once and kept for the whole run, so the pointers that content_named gives out stay valid.
const std::vector<content_file>& contents() {
  static const std::vector<content_file> files = {
      {"Alpha (USA).md", rom_like(200 * 1024, 1)},
      {"set/Beta (Japan) \xE3\x83\x9D\xE3\x82\xB1\xE3\x83\xA2\xE3\x83\xB3.bin",
       rom_like(150 * 1024 + 3, 2)},
      {"set/Gamma (Europe).smd", rom_like(80 * 1024, 3)},
      {"empty.txt", {}},
      {"readme.txt", {'h', 'e', 'l', 'l', 'o'}},
  };
  return files;
}

class SevenZipArchive : public temporary_folder_test {
 protected:
  // The base class makes the temporary folder, so it has to run before anything is written. The
  // skip returns from here, and the test body is then not run.
  void SetUp() override {
    temporary_folder_test::SetUp();
    if (!tool_present("7zz")) {
      GTEST_SKIP() << "7zz (Debian: 7zip) is not installed: the 7z reader is not tested against it";
    }
    for (const content_file& file : contents()) {
      // Makes "in" and, for the names with a slash, "in/set"; a folder that is already there is no
      // error.
      std::filesystem::create_directories((folder / "in" / file.name).parent_path());
      write_file(folder / "in" / file.name, file.content);
    }
  }

  // The files packed by 7zz with `options`; gives the archive's path.
  std::filesystem::path packed(const std::string& options, const std::string& name = "a.7z") {
    // The archive lies beside "in", not inside it, so that the * cannot take it up as one of its
    // own files. The cd makes the stored names relative. The options are left unquoted because the
    // shell has to split them into separate arguments.
    const auto archive = folder / name;
    EXPECT_EQ(run_command("cd " + shell_quoted(folder / "in") + " && 7zz a -t7z -bso0 -bsp0 " +
                          shell_quoted(archive) + " " + options + " *"),
              0);
    return archive;
  }
};

// Null when no file has the name, which is how a test notices an entry that was not packed.
const content_file* content_named(const std::string& name) {
  for (const content_file& file : contents()) {
    if (file.name == name) {
      return &file;
    }
  }
  return nullptr;
}

// One way to pack the files and what the reader should say of each entry with content. The
// defaults describe a method that can be read, so such cases give a name and options alone.
struct method_case {
  const char* name;
  const char* options;
  entry_support support = entry_support::readable;
  const char* method = "";
};

// Found by GoogleTest through the argument's namespace, so that a failure shows the case's name
// instead of its raw bytes.
void PrintTo(const method_case& c, std::ostream* out) {
  *out << c.name;
}

class SevenZipMethod : public SevenZipArchive, public ::testing::WithParamInterface<method_case> {};

TEST_P(SevenZipMethod, ListsAndUnpacksEachFileInOnePass) {
  const method_case& c = GetParam();
  const auto archive = packed(c.options);
  // The wrapper counts the bytes that the reader asks for, which is how reading twice would show.
  const counted_source source = counted(file_source(archive).value());
  seven_zip_archive reader(source.source);
  const archive_listing& listing = reader.listing();
  ASSERT_FALSE(listing.problem) << static_cast<int>(listing.problem->fault);

  std::size_t files = 0;
  for (const archive_entry& entry : listing.entries) {
    // 7zz stores the directory itself as an entry. It has no content to look up, so it is told
    // apart before content_named is asked.
    if (entry.name == "set") {
      EXPECT_EQ(entry.support, entry_support::folder);
      continue;
    }
    const content_file* file = content_named(entry.name);
    ASSERT_NE(file, nullptr) << entry.name;
    ++files;
    EXPECT_EQ(entry.size, file->content.size()) << entry.name;
    // An empty file has no packed stream in a 7z archive, so there is no CRC or method to compare.
    if (!file->content.empty()) {
      EXPECT_EQ(entry.crc, crc32_of(file->content)) << entry.name;
      EXPECT_EQ(entry.support, c.support) << entry.name;
      EXPECT_EQ(entry.method, c.method) << entry.name;
    }
  }
  // The loop checks just the entries that are there; this count finds a file that the listing left
  // out.
  EXPECT_EQ(files, contents().size());

  // The constructor has already read the headers through the same counter, so their bytes are
  // taken off before the pass is measured.
  const std::uint64_t read_for_headers = *source.bytes_read;
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
  // Every packed byte once at most: the archive is read through once.
  EXPECT_LE(*source.bytes_read - read_for_headers, source.source.size);
  EXPECT_FALSE(pass.pieces_after_end);
  EXPECT_TRUE(std::is_sorted(pass.order.begin(), pass.order.end()));
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const archive_entry& entry = listing.entries[i];
    if (entry.support == entry_support::folder) {
      // A folder gets no end call, unlike an empty file, which does.
      EXPECT_FALSE(pass.ended.contains(i));
      continue;
    }
    ASSERT_TRUE(pass.ended.contains(i)) << entry.name;
    const bytes& content = content_named(entry.name)->content;
    // An empty file ends well even in an encrypted or unsupported archive, because nothing has to
    // be decoded for it.
    if (c.support == entry_support::readable || content.empty()) {
      EXPECT_EQ(pass.ended.at(i), std::nullopt) << entry.name;
      // An entry that got no piece may have no key in bytes_of, and at() would throw for it.
      EXPECT_EQ(pass.bytes_of.contains(i) ? pass.bytes_of.at(i) : bytes{}, content) << entry.name;
    } else {
      // An unreadable entry does not stop the pass: each one still gets its end, with a problem
      // that carries its own index.
      EXPECT_EQ(pass.ended.at(i), (archive_problem{archive_fault::unreadable_entry, i}));
      EXPECT_EQ(pass.outcome->fault, archive_fault::unreadable_entry);
    }
  }
  if (c.support == entry_support::readable) {
    EXPECT_FALSE(pass.outcome);
  }
}

// With -ms=on the files share one folder, and with -ms=off each gets its own. The 64k dictionaries
// are less than a third of the 200 KiB file. BCJ2 splits its output into several streams, so its
// case binds three of them to LZMA coders by hand. The names become parts of test names, so they
// have to be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SevenZipMethod,
    ::testing::Values(
        method_case{"lzma2_solid", "-m0=LZMA2 -ms=on"},
        method_case{"lzma2_one_folder_each", "-m0=LZMA2 -ms=off"},
        method_case{"lzma_solid", "-m0=LZMA -ms=on"},
        method_case{"lzma_one_folder_each", "-m0=LZMA -ms=off"},
        // A window smaller than the files, so that it goes round.
        method_case{"lzma_small_dictionary", "-m0=LZMA:d=64k -ms=on"},
        method_case{"lzma2_small_dictionary", "-m0=LZMA2:d=64k -ms=on"},
        method_case{"stored", "-m0=Copy"}, method_case{"headers_not_packed", "-m0=LZMA2 -mhc=off"},
        method_case{"bcj_lzma", "-m0=BCJ -m1=LZMA"},
        method_case{"bcj_lzma2_one_folder_each", "-m0=BCJ -m1=LZMA2 -ms=off"},
        method_case{"bcj_small_dictionary", "-m0=BCJ -m1=LZMA:d=64k"},
        method_case{"arm", "-m0=ARM -m1=LZMA2"}, method_case{"arm_thumb", "-m0=ARMT -m1=LZMA2"},
        method_case{"arm64", "-m0=ARM64 -m1=LZMA2"}, method_case{"powerpc", "-m0=PPC -m1=LZMA2"},
        method_case{"sparc", "-m0=SPARC -m1=LZMA2"}, method_case{"ia64", "-m0=IA64 -m1=LZMA2"},
        method_case{"riscv", "-m0=RISCV -m1=LZMA2"}, method_case{"delta", "-m0=Delta:4 -m1=LZMA2"},
        method_case{"bcj2", "-m0=BCJ2 -m1=LZMA -m2=LZMA -m3=LZMA -mb0:1 -mb0s1:2 -mb0s2:3",
                    entry_support::unsupported_method, "BCJ2"},
        method_case{"ppmd", "-m0=PPMd", entry_support::unsupported_method, "PPMd"},
        method_case{"encrypted", "-m0=LZMA2 -pSECRET", entry_support::encrypted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SevenZipArchive, EncryptedHeadersAreSaidSo) {
  const seven_zip_archive reader(file_source(packed("-pSECRET -mhe=on")).value());
  // Here the listing itself fails, since the names are encrypted too. With -p alone the listing
  // works and the entries are marked as encrypted.
  ASSERT_TRUE(reader.listing().problem);
  EXPECT_EQ(reader.listing().problem->fault, archive_fault::encrypted_headers);
}

TEST_F(SevenZipArchive, OnlyTheFoldersOfWantedEntriesAreRead) {
  // Each file needs a folder of its own here: in a solid archive the reader would have to decode
  // the files packed before the wanted one.
  const auto archive = packed("-m0=LZMA2 -ms=off");
  const counted_source source = counted(file_source(archive).value());
  seven_zip_archive reader(source.source);
  ASSERT_FALSE(reader.listing().problem);
  const auto& entries = reader.listing().entries;
  const auto gamma_entry = static_cast<std::size_t>(
      std::find_if(entries.begin(), entries.end(),
                   [](const archive_entry& e) { return e.name == "set/Gamma (Europe).smd"; }) -
      entries.begin());
  // A name that is not found gives the index entries.size(), which stops the test here before it
  // is used.
  ASSERT_LT(gamma_entry, entries.size());
  const std::uint64_t before = *source.bytes_read;
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); },
               [&](std::size_t entry) { return entry == gamma_entry; });
  EXPECT_FALSE(pass.outcome);
  EXPECT_EQ(pass.order, std::vector<std::size_t>{gamma_entry});
  EXPECT_EQ(pass.bytes_of.at(gamma_entry), content_named("set/Gamma (Europe).smd")->content);
  // The wanted file is 80 KiB of about 430 KiB unpacked, so half of the archive leaves ample room
  // for uneven packing, yet reading all folders would exceed it.
  EXPECT_LT(*source.bytes_read - before, source.source.size / 2);
}

TEST_F(SevenZipArchive, DamagedDataIsRefusedForItsEntries) {
  for (const char* options : {"-m0=LZMA2 -ms=on", "-m0=LZMA -ms=off", "-m0=Copy"}) {
    bytes archive = read_file(packed(options));
    // Inside the first packed stream, which begins behind the 32-byte start header.
    archive[32 + 1000] ^= 0x10;
    write_file(folder / "damaged.7z", archive);
    seven_zip_archive reader(file_source(folder / "damaged.7z").value());
    // The headers are untouched, so the damage can come to light only when the data is read.
    ASSERT_FALSE(reader.listing().problem) << options;
    const pass_result pass =
        run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
    ASSERT_TRUE(pass.outcome) << options;
    // Stored data shows the change just by its CRC, while an LZMA decoder may stumble over it
    // sooner, so either fault is right.
    EXPECT_TRUE(pass.outcome->fault == archive_fault::check_failed ||
                pass.outcome->fault == archive_fault::damaged)
        << options;
    ASSERT_TRUE(pass.outcome->entry) << options;
    EXPECT_EQ(pass.ended.at(*pass.outcome->entry), pass.outcome) << options;
    // The command "a" adds to an archive that exists, so the next options would otherwise meet the
    // old file.
    std::filesystem::remove(folder / "a.7z");
  }
}

TEST_F(SevenZipArchive, AWindowLargerThanAllowedIsRefusedWithWords) {
  constexpr std::uint64_t allowed = 64 * 1024;
  // The folder, larger than its 1 MiB dictionary allows, needs a window of its own size.
  const seven_zip_archive large(file_source(packed("-m0=LZMA2:d=1m", "large.7z")).value(), allowed);
  ASSERT_FALSE(large.listing().problem);
  for (const archive_entry& entry : large.listing().entries) {
    // An empty file needs no window and so is not refused.
    if (entry.size > 0) {
      EXPECT_EQ(entry.support, entry_support::dictionary_too_large) << entry.name;
    }
  }
  // A dictionary of exactly the allowed 64 KiB is accepted: the limit is inclusive.
  seven_zip_archive small(file_source(packed("-m0=LZMA:d=64k", "small.7z")).value(), allowed);
  ASSERT_FALSE(small.listing().problem);
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return small.read_entries(handlers); });
  EXPECT_FALSE(pass.outcome);
}

TEST_F(SevenZipArchive, AReadThatFailsMidwayEndsTheEntriesAsTruncated) {
  const auto archive = packed("-m0=LZMA2 -ms=on");
  const archive_source whole = file_source(archive).value();
  // Shared, because the read function holds a copy of this pointer and must see the change made
  // after the reader was built.
  auto failing = std::make_shared<bool>(false);
  seven_zip_archive reader(archive_source{
      whole.size, [whole, failing](std::uint64_t offset, std::span<std::uint8_t> into) {
        // Past a third of the archive, in its packed data, the file can no longer be read.
        const std::uint64_t readable = *failing ? whole.size / 3 : whole.size;
        if (offset >= readable) {
          // No bytes given stands for the end of the data. With 300000 bytes, 100000 stay
          // readable: a read of 4096 at 99000 gives 1000, and the next one gives none.
          return std::size_t{0};
        }
        return whole.read(offset, into.first(static_cast<std::size_t>(
                                      std::min<std::uint64_t>(into.size(), readable - offset))));
      }});
  // A 7z archive keeps its headers at the end, past the readable third, so the listing has to be
  // made before the source starts to fail.
  ASSERT_FALSE(reader.listing().problem);
  *failing = true;
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
  ASSERT_TRUE(pass.outcome);
  EXPECT_EQ(pass.outcome->fault, archive_fault::truncated);
  std::size_t cut = 0;
  for (const auto& [entry, problem] : pass.ended) {
    cut += problem.has_value();
  }
  EXPECT_GE(cut, 1u);
}

// A change made in place to a good archive, which may also resize it, and the fault that the
// listing must then give.
struct header_damage {
  const char* name;
  std::function<void(bytes&)> damage;
  archive_fault fault;
};

void PrintTo(const header_damage& c, std::ostream* out) {
  *out << c.name;
}

class DamagedSevenZip : public SevenZipArchive,
                        public ::testing::WithParamInterface<header_damage> {};

TEST_P(DamagedSevenZip, IsRefusedWhenItsHeadersAreRead) {
  bytes archive = read_file(packed("-m0=LZMA2"));
  GetParam().damage(archive);
  write_file(folder / "damaged.7z", archive);
  const seven_zip_archive reader(file_source(folder / "damaged.7z").value());
  ASSERT_TRUE(reader.listing().problem);
  EXPECT_EQ(reader.listing().problem->fault, GetParam().fault);
  // A listing with a problem offers no entries, not even some that were read before the fault.
  EXPECT_TRUE(reader.listing().entries.empty());
}

// Byte 20 belongs to the start header's size field, which that header's own CRC covers. Changing
// byte 0 breaks the signature, and an empty file has none, so both count as another kind of file
// rather than as damage.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSevenZip,
    ::testing::Values(
        header_damage{"cut_in_half", [](bytes& a) { a.resize(a.size() / 2); },
                      archive_fault::truncated},
        // The headers' CRC-32, which 7-Zip's reader tells as damage.
        header_damage{"last_byte_changed", [](bytes& a) { a.back() ^= 0x01; },
                      archive_fault::damaged},
        header_damage{"start_header_changed", [](bytes& a) { a[20] ^= 0x01; },
                      archive_fault::check_failed},
        header_damage{"not_7z", [](bytes& a) { a[0] = 'P'; }, archive_fault::not_this_kind},
        header_damage{"empty", [](bytes& a) { a.clear(); }, archive_fault::not_this_kind}),
    [](const auto& info) { return std::string(info.param.name); });

// An interleaved dump and a BPS patch of its name beside it in one solid
// archive: one pass unpacks both, and the run gets the patched plain ROM.
TEST_F(SevenZipArchive, UnpackedMadePlainAndPatchedForTheRun) {
  // The header of 0x200 bytes and this body make exactly three copier blocks, which interleaved()
  // needs and smd_header(3) states.
  const bytes plain = cartridge({}, rom_like(3 * copier_block_size - 0x200, 4));
  bytes translated = plain;
  // The overseas name lies below 0x200, where word_sum starts, so the stored checksum still fits
  // the translated ROM.
  put_text(translated, 0x150, 48, "BREVANTA TRANSLATED");
  write_file(folder / "Game (Japan).smd", join({smd_header(3), interleaved(plain)}));
  // The patch is made against the plain ROM, not the dump, so it applies only once the copier
  // header and the interleaving are gone.
  write_file(folder / "Game (Japan).bps", make_bps(plain, translated));
  ASSERT_EQ(run_command("cd " + shell_quoted(folder) +
                        " && 7zz a -t7z -bso0 -bsp0 -ms=on set.7z 'Game (Japan).smd' "
                        "'Game (Japan).bps'"),
            0);
  seven_zip_archive reader(file_source(folder / "set.7z").value());
  ASSERT_FALSE(reader.listing().problem);
  // One capture for each entry, by its index in the listing, so pieces of the dump and the patch
  // cannot mix.
  std::vector<rom_capture> captures(reader.listing().entries.size());
  const auto outcome = reader.read_entries(
      {[](std::size_t) { return true; },
       [&](std::size_t entry, std::span<const std::uint8_t> piece) { captures[entry].add(piece); },
       [](std::size_t, const std::optional<archive_problem>& problem) { EXPECT_FALSE(problem); }});
  ASSERT_FALSE(outcome);
  const auto index_of = [&](const std::string& name) {
    const auto& entries = reader.listing().entries;
    return static_cast<std::size_t>(
        std::find_if(entries.begin(), entries.end(),
                     [&](const archive_entry& e) { return e.name == name; }) -
        entries.begin());
  };
  // Kept in a variable so that its bytes last through the call to prepare_rom.
  const rom_file patch = captures.at(index_of("Game (Japan).bps")).take();
  const prepared_rom prepared =
      prepare_rom(captures.at(index_of("Game (Japan).smd")).take(), {.patch = patch.bytes});
  EXPECT_EQ(prepared.made_plain, copier_layout::interleaved);
  EXPECT_TRUE(prepared.patched);
  EXPECT_EQ(prepared.rom, translated);
}

}  // namespace
}  // namespace brevanta::testing
