// The program on a card's file systems, exFAT and FAT through FUSE, as Linux
// mounts them: names in any letter case lead to one file, while each
// spelling has an inode of its own; and on NTFS through NTFS-3G, taking
// names in any letter case as Windows does.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

namespace fs = std::filesystem;

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
}

// Runs a shell command quietly; whether it succeeded.
bool succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct card_kind {
  const char* name;
  const char* make;   // makes the file system in the image, given as its last word
  const char* mount;  // mounts the device, then the folder
};

const std::vector<card_kind> card_kinds = {
    {"exfat", "mkfs.exfat", "mount.exfat-fuse"},
    {"vfat", "mkfs.vfat", "fusefat -o rw+"},
    // NTFS as Windows sees it, in any letter case: one inode under every spelling.
    {"ntfs", "mkntfs -F -Q", "lowntfs-3g -o ignore_case"},
};

// An image of a card, mounted through FUSE in the test's folder while the test runs.
class Card : public temporary_folder_test, public ::testing::WithParamInterface<card_kind> {
 protected:
  void SetUp() override {
    temporary_folder_test::SetUp();
    const card_kind& kind = GetParam();
    if (::geteuid() != 0 || !fs::exists("/dev/fuse")) {
      GTEST_SKIP() << "mounting a card's image needs root and /dev/fuse";
    }
    for (const std::string& tool :
         {std::string(kind.make),
          std::string(kind.mount).substr(0, std::string(kind.mount).find(' ')),
          std::string("losetup")}) {
      if (!succeeds("command -v " + tool)) {
        GTEST_SKIP() << tool
                     << " is missing (apt-get install exfat-fuse exfatprogs fusefat "
                        "dosfstools)";
      }
    }
    const fs::path image = folder / "card.img";
    card = folder / "card";
    fs::create_directory(card);
    if (!succeeds("truncate -s 64M " + quoted(image.string())) ||
        !succeeds(std::string(kind.make) + " " + quoted(image.string()))) {
      GTEST_SKIP() << "could not make an image with " << kind.make;
    }
    const fs::path device_file = folder / "device";
    if (std::system(("losetup -f --show " + quoted(image.string()) + " >" +
                     quoted(device_file.string()) + " 2>/dev/null")
                        .c_str()) != 0) {
      GTEST_SKIP() << "no loop device could be set up for the image";
    }
    const bytes device_name = read_file(device_file);
    device = std::string(device_name.begin(), device_name.end());
    while (!device.empty() && device.back() == '\n') {
      device.pop_back();
    }
    if (!succeeds(std::string(kind.mount) + " " + device + " " + quoted(card.string()))) {
      GTEST_SKIP() << "this machine cannot mount the image with " << kind.mount;
    }
    mounted = true;
  }

  void TearDown() override {
    if (mounted) {
      succeeds("umount " + quoted(card.string()));
    }
    if (!device.empty()) {
      succeeds("losetup -d " + device);
    }
    temporary_folder_test::TearDown();
  }

  // Runs the program in the card's folder, typing `typed`; its lines and status.
  std::pair<std::vector<std::string>, int> run(const std::string& typed) {
    write_file(folder / "typed", bytes(typed.begin(), typed.end()));
    const std::string command = "cd " + quoted(card.string()) + " && timeout 120 " +
                                setting("BREVANTA_DOL_LAUNCHER", "") + " " +
                                quoted(setting("BREVANTA_DOL_PROGRAM", BREVANTA_DOL_PROGRAM)) +
                                " rom.bin <" + quoted((folder / "typed").string()) + " >" +
                                quoted((folder / "lines").string()) + " 2>/dev/null";
    const int status = std::system(command.c_str());
    const bytes printed = read_file(folder / "lines");
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : printed) {
      if (byte == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (byte != '\r') {
        line += static_cast<char>(byte);
      }
    }
    return {lines, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  std::vector<std::string> names_on_card() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(card)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path card;
  std::string device;
  bool mounted = false;
};

const bytes head = pattern(300, 1);
const bytes middle = pattern(200, 2);
const bytes tail = pattern(100, 3);
const bytes rom = pattern(5000, 4);

bytes data_file() {
  return join({header(300, 200, 100), head, middle, tail});
}

bytes dol() {
  return join({head, expected_area(rom), middle, expected_record(rom), tail});
}

const std::string refused = "The output DOL can not replace the ROM file or brevanta.bin.";

// The ROM and the data file typed in another letter case are the files
// themselves: refused, and kept as they were. Another file is replaced as
// on any disk, under any spelling, and the run leaves nothing of its own.
TEST_P(Card, KeepsTheInputsUnderAnySpellingAndLeavesNothing_through_program) {
  write_file(card / "brevanta.bin", data_file());
  write_file(card / "rom.bin", rom);
  ASSERT_EQ(read_file(card / "ROM.BIN"), rom) << "the card's names are not case-insensitive";
  for (const std::string typed : {"ROM.BIN", "Rom.Bin", "BREVANTA.BIN", "./Brevanta.bin"}) {
    const auto [lines, status] = run(typed + "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), refused) << typed;
    EXPECT_EQ(status, 1) << typed;
    EXPECT_EQ(read_file(card / "rom.bin"), rom) << typed;
    EXPECT_EQ(read_file(card / "brevanta.bin"), data_file()) << typed;
  }
  for (const std::string typed : {"out.dol", "OUT.DOL"}) {
    const auto [lines, status] = run(typed + "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), typed + " has been created successfully.");
    EXPECT_EQ(status, 0) << typed;
    EXPECT_EQ(read_file(card / "out.dol"), dol()) << typed;
  }
  // One DOL, under one of its spellings: exFAT and FAT take the one typed
  // last, NTFS-3G keeps the first.
  std::vector<std::string> names = names_on_card();
  for (std::string& name : names) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"brevanta.bin", "out.dol", "rom.bin"}));
}

// A card's file system has no file without a name: the run's own file is
// named, and an interrupt removes it.
TEST_P(Card, InterruptedRunLeavesNothingOfItsOwn_through_program) {
  const fs::path work = folder / "work";
  fs::create_directory(work);
  // A data file of 1 GiB that takes no room, so that the run is still writing.
  write_file(work / "brevanta.bin", header(1 << 30, 0, 0));
  fs::resize_file(work / "brevanta.bin", 16 + (std::uintmax_t{1} << 30) + 1);
  write_file(work / "rom.bin", rom);
  write_file(card / "out.dol", pattern(1000, 7));
  write_file(folder / "typed",
             {'.', '.', '/', 'c', 'a', 'r', 'd', '/', 'o', 'u', 't', '.', 'd', 'o', 'l', '\n'});
  const std::string command =
      "cd " + quoted(work.string()) + " && exec " + setting("BREVANTA_DOL_LAUNCHER", "") + " " +
      quoted(setting("BREVANTA_DOL_PROGRAM", BREVANTA_DOL_PROGRAM)) + " rom.bin <" +
      quoted((folder / "typed").string()) + " >/dev/null 2>&1";
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool writing = false;
  for (int i = 0; i < 20000 && !writing; ++i) {
    for (const fs::path& own : own_files(card, child)) {
      std::error_code gone;
      writing = writing || fs::file_size(own, gone) > 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(writing) << "the run's own file never had bytes";
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(names_on_card(), std::vector<std::string>{"out.dol"});
  EXPECT_EQ(read_file(card / "out.dol"), pattern(1000, 7));
}

void PrintTo(const card_kind& kind, std::ostream* out) {
  *out << kind.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Card, ::testing::ValuesIn(card_kinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brevanta::testing
