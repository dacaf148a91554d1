// Times one pass of the archive readers through a 7z or gzip archive, each
// ROM kept as the page keeps it (its first bytes up to the largest
// cartridge behind a copier's header), and checks every entry. Its peak
// memory is the process's: run it under /usr/bin/time -v.
//
//     cmake --build build --target brevanta-archive-bench
//     /usr/bin/time -v build/brevanta-archive-bench set.7z
#include <chrono>
#include <cstdio>
#include <string>

#include "intake/archive.hpp"
#include "intake/gzip_archive.hpp"
#include "intake/rom_pipeline.hpp"
#include "intake/seven_zip_archive.hpp"

int main(int argc, char** argv) {
  using namespace brevanta;
  if (argc != 2) {
    std::puts("usage: brevanta-archive-bench ARCHIVE.7z|ARCHIVE.gz");
    return 2;
  }
  const std::string path = argv[1];
  const auto source = file_source(path);
  if (!source) {
    std::printf("%s cannot be opened\n", path.c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const bool gzip = path.ends_with(".gz");
  std::optional<seven_zip_archive> seven_zip;
  archive_listing listing;
  if (gzip) {
    listing = list_gzip(*source, path);
  } else {
    seven_zip.emplace(*source);
    listing = seven_zip->listing();
  }
  if (listing.problem) {
    std::printf("%s: its headers cannot be read (fault %d)\n", path.c_str(),
                static_cast<int>(listing.problem->fault));
    return 1;
  }
  rom_capture capture;
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  std::size_t failed = 0;
  const entry_handlers handlers{
      [&](std::size_t entry) { return listing.entries[entry].support == entry_support::readable; },
      [&](std::size_t, std::span<const std::uint8_t> piece) {
        capture.add(piece);
        unpacked += piece.size();
      },
      [&](std::size_t, const std::optional<archive_problem>& problem) {
        capture.take();
        ++entries;
        failed += problem.has_value();
      }};
  const auto outcome = gzip ? read_gzip(*source, handlers) : seven_zip->read_entries(handlers);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %zu entries, %zu failed%s, %.1f MiB unpacked in %.2f s (%.1f MiB/s)\n",
              path.c_str(), entries, failed, outcome ? " (the pass met a problem)" : "",
              static_cast<double>(unpacked) / (1 << 20), seconds,
              static_cast<double>(unpacked) / (1 << 20) / seconds);
  return outcome ? 1 : 0;
}
