// What the web page takes a chosen file for: a ROM, an archive, a patch, or
// none of these (left out of a ROM folder), by its first bytes, its size and
// its name.
#include "intake/chosen_file.hpp"

#include "intake/rom_header.hpp"
#include "test_support.hpp"

namespace brevanta::testing {
namespace {

// A file's first bytes with "SEGA" where a plain ROM (0x100) or a headered dump (0x300) holds it.
bytes with_sega_at(std::size_t offset) {
  bytes start(copier_examined_size, 0x20);
  std::copy_n("SEGA MEGA DRIVE ", 16, start.begin() + static_cast<std::ptrdiff_t>(offset));
  return start;
}

bytes marked(std::string_view mark, std::size_t offset = 0) {
  bytes start(copier_examined_size, 0);
  std::copy(mark.begin(), mark.end(), start.begin() + static_cast<std::ptrdiff_t>(offset));
  return start;
}

struct role_case {
  const char* what;
  bytes first;
  std::uint64_t size;
  const char* name;
  chosen_role role;
};

TEST(ChosenFiles, AreTakenForWhatTheirBytesSizeAndNameSay) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  const bytes plain(copier_examined_size, 0x41);
  const role_case cases[] = {
      {"a ROM by its name", plain, 2 * MiB, "Game (USA).md", chosen_role::rom},
      {"a ROM by its header, whatever its name", with_sega_at(0x100), 2 * MiB, "game.dat",
       chosen_role::rom},
      {"a headered dump by its header", with_sega_at(0x300), 2 * MiB + 512, "game",
       chosen_role::rom},
      {"a zip by its bytes", marked("PK\x03\x04"), 1000, "Game.md", chosen_role::archive},
      {"a 7z by its bytes", marked("7z\xBC\xAF\x27\x1C"), 1000, "Set", chosen_role::archive},
      {"a gzip by its name when its bytes say nothing", plain, 1000, "Game.md.gz",
       chosen_role::archive},
      {"an IPS patch", marked("PATCH"), 100, "Hack.ips", chosen_role::patch},
      {"a UPS patch", marked("UPS1"), 100, "Hack.ups", chosen_role::patch},
      {"an empty ROM", {}, 0, "Empty.md", chosen_role::empty},
      {"an empty archive", {}, 0, "Empty.7z", chosen_role::empty},
      {"a RAR archive", marked("Rar!\x1A\x07"), 1000, "Set.rar", chosen_role::packed},
      {"a tar", marked("ustar", 257), 10000, "Set.tar", chosen_role::packed},
      {"a 7z's later volume", plain, 1000, "Set.7z.002", chosen_role::volume},
      {"a CD image: larger than any cartridge, no cartridge's header", plain, 20 * MiB,
       "Disc (Track 1).bin", chosen_role::too_large},
      {"a large file with a cartridge's header is a ROM", with_sega_at(0x100), 10 * MiB, "Big.bin",
       chosen_role::rom},
      {"a save", plain, 8192, "Game.srm", chosen_role::not_rom},
      {"a cover", marked("\xFF\xD8\xFF\xE0"), 20000, "cover.jpg", chosen_role::not_rom},
      {"an empty readme", {}, 0, "readme.txt", chosen_role::not_rom},
  };
  for (const role_case& c : cases) {
    EXPECT_EQ(role_of(c.first, c.size, c.name), c.role) << c.what;
  }
}

}  // namespace
}  // namespace brevanta::testing
