// A Windows program that reads a file as most do, with the C runtime's
// default sharing (others may read and write it, not rename or remove it),
// and holds it open for a while: an antivirus, an indexer or a sync client
// that opens a new file. Prints whether it could open it, then waits.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fputs("usage: brevanta-dol-test-reader FILE SECONDS\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  std::puts(file != nullptr ? "opened" : "refused");
  std::fflush(stdout);
  Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
  if (file != nullptr) {
    std::fclose(file);
  }
  return 0;
}
