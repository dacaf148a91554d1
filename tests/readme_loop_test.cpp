// The loop of docs/console.md that converts a folder of ROMs, run as it stands there.
#include <sys/wait.h>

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

using ConsoleLoop = temporary_folder_test;

TEST_F(ConsoleLoop,
       MakesTheGoodDolsUnderTheirWholeNamesAndReportsTheBrokenRomAndTheSecondOfOneName) {
  const std::string loop = document_block("docs/console.md", "## Many ROMs at once");
  ASSERT_NE(loop.find("for rom in"), std::string::npos) << "no loop in docs/console.md";
  const bytes head = pattern(300, 1);
  const bytes middle = pattern(200, 2);
  const bytes tail = pattern(100, 3);
  // The three lengths in the header must be those of the pieces behind it, as they are what tells
  // the tool where to cut.
  write_file(folder / "brevanta.bin", join({header(300, 200, 100), head, middle, tail}));
  fs::create_directory(folder / "roms");
  const bytes sonic = pattern(5000, 4);
  const bytes streets = pattern(70000, 5);
  write_file(folder / "roms" / "Sonic the Hedgehog (USA, Europe).md", sonic);
  // Blanks, brackets and "!" in the names go wrong in a loop that leaves its variables unquoted,
  // since the shell would split them or take them as patterns.
  write_file(folder / "roms" / "Streets of Rage 2 [!] (USA).gen", streets);
  // The same name with another extension: its DOL would replace the one before.
  write_file(folder / "roms" / "Streets of Rage 2 [!] (USA).md", pattern(6000, 6));
  // A link whose ROM has gone: the tool can not open it.
  fs::create_symlink("gone.md", folder / "roms" / "Broken (Europe).md");
  write_file(folder / "loop.sh", bytes(loop.begin(), loop.end()));

  const std::string program_folder = fs::path(BREVANTA_DOL_PROGRAM).parent_path().string();
  // The built program's folder goes first in PATH, so the loop can call it by its bare name as a
  // reader would. out and err land in the test's folder because of the cd before them.
  const std::string command = "cd '" + folder.string() + "' && PATH='" + program_folder +
                              "':\"$PATH\" sh loop.sh >out 2>err";
  const int status = std::system(command.c_str());
  // Asks only that the shell ended by itself and not by a signal. The exit code is not checked.
  ASSERT_TRUE(WIFEXITED(status));

  const auto dol_of = [&](const bytes& rom) {
    return join({head, expected_area(rom), middle, expected_record(rom), tail});
  };
  EXPECT_EQ(read_file(folder / "dols" / "Sonic the Hedgehog (USA, Europe).dol"), dol_of(sonic));
  // The shell's pattern gives names in sorted order, so ".gen" comes before ".md" and its ROM is
  // the one that gets the DOL.
  EXPECT_EQ(read_file(folder / "dols" / "Streets of Rage 2 [!] (USA).dol"), dol_of(streets));
  // The whole listing is compared, so a DOL left behind for the broken link would show as a third
  // name.
  std::set<std::string> made;
  for (const auto& entry : fs::directory_iterator(folder / "dols")) {
    made.insert(entry.path().filename().string());
  }
  EXPECT_EQ(made, (std::set<std::string>{"Sonic the Hedgehog (USA, Europe).dol",
                                         "Streets of Rage 2 [!] (USA).dol"}));
  const bytes err = read_file(folder / "err");
  // "Broken" sorts first, so this also shows that the loop goes on after a failure.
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
