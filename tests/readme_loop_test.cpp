// The loop of docs/console.md that converts a folder of ROMs, run as it stands there.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

namespace fs = std::filesystem;

// The first ```sh block under the heading `section` of the document `name`.
std::string document_block(const std::string& name, const std::string& section) {
  std::ifstream document(fs::path(BREVANTA_SOURCE_DIR) / name);
  std::string line;
  // Reading stops with the heading taken, so the search for the fence goes on below it. If the
  // heading or the fence is missing, the stream runs out and the block comes back empty, which the
  // test's first assertion catches.
  while (std::getline(document, line) && line != section) {
  }
  while (std::getline(document, line) && line != "```sh") {
  }
  std::string block;
  while (std::getline(document, line) && line != "```") {
    block += line + "\n";
  }
  return block;
}

// The loop, saved in `folder` as loop.sh, run there with the program on the
// PATH, its lines in `out` and `err`.
std::string loop_command(const fs::path& folder) {
  const std::string loop = document_block("docs/console.md", "## Many ROMs at once");
  write_file(folder / "loop.sh", bytes(loop.begin(), loop.end()));
  const std::string program_folder = fs::path(BREVANTA_DOL_PROGRAM).parent_path().string();
  return "cd '" + folder.string() + "' && PATH='" + program_folder +
         "':\"$PATH\" exec sh loop.sh >out 2>err";
}

std::string text_of(const fs::path& file) {
  const bytes content = read_file(file);
  return std::string(content.begin(), content.end());
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

using ConsoleLoop = temporary_folder_test;

TEST_F(ConsoleLoop, ShowsEachWarningAndEndsWithZeroWhenEveryDolWasMade) {
  write_file(folder / "brevanta.bin", join({header(3, 2, 1), pattern(6, 1)}));
  fs::create_directory(folder / "roms");
  write_file(folder / "roms" / "Big Game (World).md", pattern(4 * 1024 * 1024 + 1, 4));
  write_file(folder / "roms" / "Small.gen", pattern(1000, 5));
  const int status = std::system(loop_command(folder).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text_of(folder / "err"),
            "warning: roms/Big Game (World).md: the ROM is larger than 4 MiB; only its first "
            "4194304 bytes are used.\n");
  EXPECT_EQ(text_of(folder / "out"), "made dols/Big Game (World).dol\nmade dols/Small.dol\n");
  EXPECT_EQ(names_in(folder / "dols"),
            (std::set<std::string>{"Big Game (World).dol", "Small.dol"}));
}

// Ctrl+C reaches every process of the terminal's foreground group: the run
// and the loop end by it, and leave nothing of theirs in dols/.
TEST_F(ConsoleLoop, CtrlCLeavesNoFileOfTheLoopsOwn) {
  // A data file of 1 GiB that takes no room, so that the run is still writing.
  write_file(folder / "brevanta.bin", header(1 << 30, 0, 0));
  fs::resize_file(folder / "brevanta.bin", 16 + (std::uintmax_t{1} << 30) + 1);
  fs::create_directory(folder / "roms");
  write_file(folder / "roms" / "Game.md", pattern(1000, 4));
  const std::string command = loop_command(folder);
  const pid_t loop = ::fork();
  if (loop == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0;
       i < 10000 && text_of(folder / "dols" / ".log").find("Brevanta version") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(-loop, SIGINT);
  int status = 0;
  ::waitpid(loop, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  EXPECT_TRUE(names_in(folder / "dols").empty());
}

TEST_F(ConsoleLoop,
       MakesTheGoodDolsUnderTheirWholeNamesAndReportsTheBrokenRomAndTheSecondOfOneName) {
  ASSERT_NE(document_block("docs/console.md", "## Many ROMs at once").find("for rom in"),
            std::string::npos)
      << "no loop in docs/console.md";
  const bytes head = pattern(300, 1);
  const bytes middle = pattern(200, 2);
  const bytes tail = pattern(100, 3);
  write_file(folder / "brevanta.bin", join({header(300, 200, 100), head, middle, tail}));
  fs::create_directory(folder / "roms");
  const bytes sonic = pattern(5000, 4);
  const bytes streets = pattern(70000, 5);
  write_file(folder / "roms" / "Sonic the Hedgehog (USA, Europe).md", sonic);
  write_file(folder / "roms" / "Streets of Rage 2 [!] (USA).gen", streets);
  // The same name with another extension: its DOL would replace the one before.
  write_file(folder / "roms" / "Streets of Rage 2 [!] (USA).md", pattern(6000, 6));
  // A link whose ROM has gone: the tool can not open it.
  fs::create_symlink("gone.md", folder / "roms" / "Broken (Europe).md");

  const int status = std::system(loop_command(folder).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // A ROM failed and another was skipped.
  EXPECT_EQ(WEXITSTATUS(status), 1);

  const auto dol_of = [&](const bytes& rom) {
    return join({head, expected_area(rom), middle, expected_record(rom), tail});
  };
  EXPECT_EQ(read_file(folder / "dols" / "Sonic the Hedgehog (USA, Europe).dol"), dol_of(sonic));
  EXPECT_EQ(read_file(folder / "dols" / "Streets of Rage 2 [!] (USA).dol"), dol_of(streets));
  std::set<std::string> made;
  for (const auto& entry : fs::directory_iterator(folder / "dols")) {
    made.insert(entry.path().filename().string());
  }
  EXPECT_EQ(made, (std::set<std::string>{"Sonic the Hedgehog (USA, Europe).dol",
                                         "Streets of Rage 2 [!] (USA).dol"}));
  const bytes err = read_file(folder / "err");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "failed: roms/Broken (Europe).md: Could not open the ROM file roms/Broken "
            "(Europe).md: No such file or directory\n"
            "skipped: roms/Streets of Rage 2 [!] (USA).md: dols/Streets of Rage 2 [!] (USA).dol "
            "is already there, from a ROM of the same name or an earlier run\n");
  const bytes out = read_file(folder / "out");
  EXPECT_EQ(std::string(out.begin(), out.end()),
            "made dols/Sonic the Hedgehog (USA, Europe).dol\n"
            "made dols/Streets of Rage 2 [!] (USA).dol\n");
}

}  // namespace
}  // namespace brevanta::testing
