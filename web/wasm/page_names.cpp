// Run by the build, under Node: the intake's names that the page shows
// before any of its workers has started (the endings of ROMs' names), as
// JSON, so that the page's script carries them as the tool has them.
#include <cstdio>
#include <string_view>

#include "intake/file_kind.hpp"

int main() {
  std::printf("{\"romEndings\":[");
  bool first = true;
  for (const std::string_view ending : brevanta::rom_name_endings) {
    std::printf("%s\"%.*s\"", first ? "" : ",", static_cast<int>(ending.size()), ending.data());
    first = false;
  }
  std::printf("]}\n");
}
