#include "intake/zip_archive.hpp"

#include <algorithm>
#include <fstream>

#include "archive_support.hpp"
#include "intake/crc32.hpp"

namespace brevanta::testing {
namespace {

const bytes alpha = rom_like(200 * 1024, 1);
const bytes beta = rom_like(150 * 1024 + 3, 2);
const bytes readme = {'h', 'e', 'l', 'l', 'o'};

class ZipArchive : public temporary_folder_test {
 protected:
  void SetUp() override {
    temporary_folder_test::SetUp();
    std::filesystem::create_directories(folder / "in" / "set");
    write_file(folder / "in" / "Alpha (USA).md", alpha);
    write_file(folder / "in" / "set" / "Beta (Japan).bin", beta);
    write_file(folder / "in" / "readme.txt", readme);
  }

  // Runs `command` in the folder of the files to pack; gives whether it succeeded.
  bool in_files(const std::string& command) {
    return run_command("cd " + shell_quoted(folder / "in") + " && " + command) == 0;
  }

  // Runs Python's code, with `zipfile` imported, in the folder of the files to pack.
  bool python(const std::string& code) {
    std::ofstream(folder / "make.py") << "import zipfile, sys, struct, zlib\n" << code;
    return in_files("python3 " + shell_quoted(folder / "make.py"));
  }

  zip_archive reader_of(const std::string& name) {
    return zip_archive(file_source(folder / "in" / name).value());
  }
};

#define SKIP_WITHOUT(tool)                                                             \
  if (!tool_present(tool)) {                                                           \
    GTEST_SKIP() << tool << " is not installed: the zip reader is not tested with it"; \
  }

std::size_t index_of(const archive_listing& listing, const std::string& name) {
  const auto found = std::find_if(listing.entries.begin(), listing.entries.end(),
                                  [&](const archive_entry& e) { return e.name == name; });
  return static_cast<std::size_t>(found - listing.entries.begin());
}

struct maker_case {
  const char* name;
  const char* tool;
  std::string command;  // run in the files' folder, making a.zip
  entry_support support = entry_support::readable;
  const char* method = "";
};

void PrintTo(const maker_case& c, std::ostream* out) {
  *out << c.name;
}

class ZipMadeBy : public ZipArchive, public ::testing::WithParamInterface<maker_case> {};

TEST_P(ZipMadeBy, ListsAndUnpacksEachFileInOnePass) {
  const maker_case& c = GetParam();
  SKIP_WITHOUT(c.tool);
  ASSERT_TRUE(std::string(c.tool) == "python3" ? python(c.command) : in_files(c.command));
  const counted_source source = counted(file_source(folder / "in" / "a.zip").value());
  zip_archive reader(source.source);
  const archive_listing& listing = reader.listing();
  ASSERT_FALSE(listing.problem) << static_cast<int>(listing.problem->fault);
  const std::map<std::string, const bytes*> contents = {
      {"Alpha (USA).md", &alpha}, {"set/Beta (Japan).bin", &beta}, {"readme.txt", &readme}};
  std::size_t files = 0;
  for (const archive_entry& entry : listing.entries) {
    if (entry.support == entry_support::folder) {
      EXPECT_EQ(entry.name, "set");
      continue;
    }
    ASSERT_TRUE(contents.contains(entry.name)) << entry.name;
    ++files;
    EXPECT_EQ(entry.size, contents.at(entry.name)->size()) << entry.name;
    // AES's entries record no CRC-32 (WinZip's AE-2), and an archiver may store a file as short
    // as the readme whatever method it was asked for.
    if (c.support != entry_support::encrypted) {
      EXPECT_EQ(entry.crc, crc32_of(*contents.at(entry.name))) << entry.name;
    }
    if (entry.name != "readme.txt") {
      EXPECT_EQ(entry.support, c.support) << entry.name;
      EXPECT_EQ(entry.method, c.method) << entry.name;
    }
  }
  EXPECT_EQ(files, contents.size());

  const std::uint64_t read_for_listing = *source.bytes_read;
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
  EXPECT_LE(*source.bytes_read - read_for_listing, source.source.size);
  EXPECT_FALSE(pass.pieces_after_end);
  EXPECT_TRUE(std::is_sorted(pass.order.begin(), pass.order.end()));
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const archive_entry& entry = listing.entries[i];
    if (entry.support == entry_support::folder) {
      EXPECT_FALSE(pass.ended.contains(i));
    } else if (entry.support == entry_support::readable) {
      EXPECT_EQ(pass.ended.at(i), std::nullopt) << entry.name;
      EXPECT_EQ(pass.bytes_of.at(i), *contents.at(entry.name)) << entry.name;
    } else {
      EXPECT_EQ(pass.ended.at(i), (archive_problem{archive_fault::unreadable_entry, i}));
      EXPECT_FALSE(pass.bytes_of.contains(i));
    }
  }
  EXPECT_EQ(pass.outcome.has_value(), c.support != entry_support::readable);
}

// The files with Python's zipfile, into the file or stream that `into` gives.
std::string python_zip(const std::string& options, const std::string& into = "'a.zip'") {
  return "with zipfile.ZipFile(" + into + ", 'w', " + options + ") as z:\n" +
         "  for n in ['Alpha (USA).md', 'set/Beta (Japan).bin', 'readme.txt']:\n" +
         "    z.write(n)\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipMadeBy,
    ::testing::Values(
        maker_case{"info_zip_deflated", "zip", "zip -q -r -9 a.zip ."},
        maker_case{"info_zip_stored", "zip", "zip -q -r -0 a.zip ."},
        maker_case{"info_zip_zip64", "zip", "zip -q -r -fz a.zip ."},
        // Written to a pipe, which cannot seek: sizes and CRC-32s behind the data.
        maker_case{"info_zip_to_a_pipe_with_data_descriptors", "zip",
                   "zip -q -r - . | cat >../a.zip && mv ../a.zip ."},
        maker_case{"seven_zip_deflated", "7zz", "7zz a -tzip -bso0 -bsp0 a.zip ."},
        maker_case{"python_deflated", "python3", python_zip("zipfile.ZIP_DEFLATED")},
        maker_case{"python_stored_with_data_descriptors", "python3",
                   "out = open('a.zip', 'wb')\n"
                   "class Pipe:\n"
                   "  def write(self, b): return out.write(b)\n"
                   "  def flush(self): out.flush()\n" +
                       python_zip("zipfile.ZIP_STORED", "Pipe()")},
        maker_case{"python_bzip2", "python3", python_zip("zipfile.ZIP_BZIP2"),
                   entry_support::unsupported_method, "BZip2"},
        maker_case{"python_lzma", "python3", python_zip("zipfile.ZIP_LZMA"),
                   entry_support::unsupported_method, "LZMA"},
        maker_case{"seven_zip_deflate64", "7zz", "7zz a -tzip -mm=Deflate64 -bso0 -bsp0 a.zip .",
                   entry_support::unsupported_method, "Deflate64"},
        maker_case{"seven_zip_ppmd", "7zz", "7zz a -tzip -mm=PPMd -bso0 -bsp0 a.zip .",
                   entry_support::unsupported_method, "PPMd"},
        // Zstandard (93), as zips by newer archivers hold it: stored entries marked so.
        maker_case{"zstandard", "python3",
                   python_zip("zipfile.ZIP_STORED") +
                       "data = bytearray(open('a.zip', 'rb').read())\n"
                       "for sig, at in ((b'PK\\x03\\x04', 8), (b'PK\\x01\\x02', 10)):\n"
                       "  i = data.find(sig)\n"
                       "  while i >= 0:\n"
                       "    data[i + at:i + at + 2] = struct.pack('<H', 93)\n"
                       "    i = data.find(sig, i + 4)\n"
                       "open('a.zip', 'wb').write(data)\n",
                   entry_support::unsupported_method, "Zstandard"},
        maker_case{"info_zip_with_a_password", "zip", "zip -q -r -P secret a.zip .",
                   entry_support::encrypted},
        maker_case{"seven_zip_aes", "7zz", "7zz a -tzip -psecret -mem=AES256 -bso0 -bsp0 a.zip .",
                   entry_support::encrypted}),
    [](const auto& info) { return std::string(info.param.name); });

// The names as 7-Zip, Info-ZIP's unzip and libarchive show them.
TEST_F(ZipArchive, NamesByFlagUnicodePathUtf8AndCodePage437) {
  SKIP_WITHOUT("python3");
  SKIP_WITHOUT("zip");
  const std::string japanese = "\xE3\x81\xB7\xE3\x82\x88\xE3\x81\xB7\xE3\x82\x88 (Japan).md";
  write_file(folder / "in" / japanese, alpha);
  write_file(folder / "in" /
                 "\x81"
                 "ber.md",
             beta);  // not UTF-8: code page 437's ü
  // Info-ZIP on Linux: the bytes as the file system holds them, no flag, no field.
  ASSERT_TRUE(in_files("zip -q info.zip '" + japanese + "' \"$(printf '\\201ber.md')\""));
  const zip_archive info = reader_of("info.zip");
  ASSERT_FALSE(info.listing().problem);
  EXPECT_LT(index_of(info.listing(), japanese), info.listing().entries.size());
  EXPECT_LT(index_of(info.listing(),
                     "\xC3\xBC"
                     "ber.md"),
            info.listing().entries.size());

  // Python sets the flag; its bytes under another name, with a Unicode Path
  // field as Info-ZIP writes on Windows: taken while its CRC-32 is the name's.
  ASSERT_TRUE(python("name = '" + japanese + "'\n" +
                     "with zipfile.ZipFile('flagged.zip', 'w') as z:\n"
                     "  z.writestr(name, b'x')\n"
                     "with zipfile.ZipFile('unicode.zip', 'w') as z:\n"
                     "  for stand_in in ['____ (Japan).md', 'stale.md']:\n"
                     "    i = zipfile.ZipInfo(stand_in)\n"
                     "    utf8 = name.encode()\n"
                     "    crc = zlib.crc32(b'____ (Japan).md')\n"
                     "    i.extra = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, crc) + utf8\n"
                     "    z.writestr(i, b'x')\n"));
  const zip_archive flagged = reader_of("flagged.zip");
  ASSERT_EQ(flagged.listing().entries.size(), 1u);
  EXPECT_EQ(flagged.listing().entries[0].name, japanese);
  const zip_archive unicode = reader_of("unicode.zip");
  ASSERT_EQ(unicode.listing().entries.size(), 2u);
  EXPECT_EQ(unicode.listing().entries[0].name, japanese);
  EXPECT_EQ(unicode.listing().entries[1].name, "stale.md");
}

TEST_F(ZipArchive, OnlyTheWantedEntryIsRead) {
  SKIP_WITHOUT("zip");
  ASSERT_TRUE(in_files("zip -q -r -0 a.zip ."));
  const counted_source source = counted(file_source(folder / "in" / "a.zip").value());
  zip_archive reader(source.source);
  const std::size_t beta_entry = index_of(reader.listing(), "set/Beta (Japan).bin");
  const std::uint64_t before = *source.bytes_read;
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); },
               [&](std::size_t entry) { return entry == beta_entry; });
  EXPECT_FALSE(pass.outcome);
  EXPECT_EQ(pass.order, std::vector<std::size_t>{beta_entry});
  EXPECT_EQ(pass.bytes_of.at(beta_entry), beta);
  EXPECT_LT(*source.bytes_read - before, beta.size() + 1024);
}

// A self-extracting program in front moves every offset; the directory's place says by how much.
TEST_F(ZipArchive, BytesInFrontAreAProgramsAndSkipped) {
  SKIP_WITHOUT("zip");
  ASSERT_TRUE(in_files("zip -q -r a.zip ."));
  write_file(folder / "in" / "sfx.zip",
             join({pattern(5000, 3), read_file(folder / "in" / "a.zip")}));
  zip_archive reader = reader_of("sfx.zip");
  ASSERT_FALSE(reader.listing().problem);
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
  EXPECT_FALSE(pass.outcome);
  EXPECT_EQ(pass.bytes_of.at(index_of(reader.listing(), "Alpha (USA).md")), alpha);
}

TEST_F(ZipArchive, APartOfAZipInPartsIsSaidSo) {
  SKIP_WITHOUT("zip");
  // Parts of 64 KiB: a.z01 to a.z05, then a.zip with the directory.
  ASSERT_TRUE(in_files("zip -q -r -0 -s 64k a.zip ."));
  for (const char* part : {"a.zip", "a.z01"}) {
    const zip_archive reader = reader_of(part);
    ASSERT_TRUE(reader.listing().problem) << part;
    EXPECT_EQ(reader.listing().problem->fault, archive_fault::in_volumes) << part;
  }
}

struct damage_case {
  const char* name;
  std::function<void(bytes&)> damage;
  archive_fault fault;
  bool when_read = true;  // found by the pass, not by the listing
};

void PrintTo(const damage_case& c, std::ostream* out) {
  *out << c.name;
}

class DamagedZip : public ZipArchive, public ::testing::WithParamInterface<damage_case> {};

TEST_P(DamagedZip, IsRefusedForWhatItIs) {
  SKIP_WITHOUT("zip");
  ASSERT_TRUE(in_files("zip -q -0 a.zip 'Alpha (USA).md'"));
  bytes archive = read_file(folder / "in" / "a.zip");
  GetParam().damage(archive);
  write_file(folder / "in" / "a.zip", archive);
  zip_archive reader = reader_of("a.zip");
  if (!GetParam().when_read) {
    ASSERT_TRUE(reader.listing().problem);
    EXPECT_EQ(reader.listing().problem->fault, GetParam().fault);
    return;
  }
  ASSERT_FALSE(reader.listing().problem);
  const pass_result pass =
      run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
  ASSERT_TRUE(pass.outcome);
  EXPECT_EQ(pass.outcome->fault, GetParam().fault);
  EXPECT_EQ(pass.ended.at(0), pass.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedZip,
    ::testing::Values(damage_case{"a_byte_of_the_rom_changed", [](bytes& a) { a[1000] ^= 1; },
                                  archive_fault::check_failed},
                      damage_case{"local_header_gone", [](bytes& a) { a[0] = 'X'; },
                                  archive_fault::damaged},
                      damage_case{"cut_short", [](bytes& a) { a.resize(a.size() / 2); },
                                  archive_fault::truncated, false},
                      damage_case{"directory_damaged",
                                  [](bytes& a) {
                                    const bytes central = {'P', 'K', 1, 2};
                                    *std::search(a.begin(), a.end(), central.begin(),
                                                 central.end()) = 'X';
                                  },
                                  archive_fault::damaged, false},
                      damage_case{"not_a_zip", [](bytes& a) { a.assign(5000, 0x11); },
                                  archive_fault::not_this_kind, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Zips that Python's zipfile made, then damaged on purpose: each is refused
// for what it is, and one that unpacks to more than its directory says (a
// zip bomb) as soon as its bytes pass that size.
TEST_F(ZipArchive, DamagedStreamsAndBombsAreRefusedAsSoonAsTheyShow) {
  SKIP_WITHOUT("python3");
  ASSERT_TRUE(python(R"(
def entry_fields(data):
    local_name, local_extra = struct.unpack_from('<HH', data, 26)
    central = data.rfind(b'PK\x01\x02')
    return 30 + local_name + local_extra, central

def write(name, data, change):
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('Game.md', data)
    out = bytearray(open(name, 'rb').read())
    change(out, *entry_fields(out))
    open(name, 'wb').write(out)

def claims(size):
    def change(out, at, central):
        struct.pack_into('<I', out, 22, size)
        struct.pack_into('<I', out, central + 24, size)
    return change

def packed_by(delta):
    def change(out, at, central):
        for place in (18, central + 20):
            struct.pack_into('<I', out, place, struct.unpack_from('<I', out, place)[0] + delta)
    return change

rom = open('Alpha (USA).md', 'rb').read()
write('bomb.zip', bytes(64 * 1024 * 1024), claims(1024 * 1024))
write('bad stream.zip', rom, lambda out, at, central: out.__setitem__(at, out[at] | 0x06))
write('short stream.zip', rom, packed_by(-10))
with zipfile.ZipFile('names.zip', 'w') as z:
    for name in ('dir\\sub\\Back Slash.md', 'C:\\Games\\Drive: Letter.md', '../../evil/Escape.md'):
        z.writestr(name, b'rom')
)"));
  struct refused {
    const char* zip;
    archive_fault fault;
  };
  for (const auto& [zip, fault] : {refused{"bomb.zip", archive_fault::check_failed},
                                   refused{"bad stream.zip", archive_fault::damaged},
                                   refused{"short stream.zip", archive_fault::damaged}}) {
    const counted_source source = counted(file_source(folder / "in" / zip).value());
    zip_archive reader(source.source);
    const pass_result pass =
        run_pass([&](const entry_handlers& handlers) { return reader.read_entries(handlers); });
    ASSERT_TRUE(pass.outcome) << zip;
    EXPECT_EQ(pass.outcome->fault, fault) << zip;
    // 64 MiB of zeros pack to some 64 KiB: the bomb is stopped after 1 MiB of it, read in a few
    // buffers.
    EXPECT_LE(*source.bytes_read, 256u * 1024) << zip;
  }
  // Folders of the path by either separator, with a drive or a way out of the folder, are kept as
  // the zip says, '\\' as '/': the page names a ROM by its last part.
  const zip_archive names = reader_of("names.zip");
  std::vector<std::string> listed;
  for (const archive_entry& entry : names.listing().entries) {
    listed.push_back(entry.name);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"dir/sub/Back Slash.md", "C:/Games/Drive: Letter.md",
                                              "../../evil/Escape.md"}));
}

}  // namespace
}  // namespace brevanta::testing
