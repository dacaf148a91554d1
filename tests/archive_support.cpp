/*
 * Runs shell commands for tests, makes repeatable ROM-like data and watches an archive reader at
 * work. run_pass gives the reader two handlers that write into one pass_result, and counted wraps
 * a source's read function so that a shared counter grows with the bytes it gives.
 */
#include "archive_support.hpp"

#include <cstdlib>

namespace brevanta::testing {

bool tool_present(const std::string& name) {
  return run_command("command -v " + name + " >/dev/null 2>&1") == 0;
}

int run_command(const std::string& command) {
  return std::system(command.c_str());
}

std::string shell_quoted(const std::filesystem::path& path) {
  std::string text = "'";
  for (const char c : path.string()) {
    // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return text + "'";
}

bytes rom_like(std::size_t size, std::uint8_t seed) {
  bytes rom;
  std::uint32_t state = seed;
  while (rom.size() < size) {
    state = state * 1664525u + 1013904223u;
    // The top byte of state sets the length, 256 to 4336 bytes, and three lower bits pick one of
    // eight seeds, so equal patterns come back at uneven distances.
    const bytes piece =
        pattern(256 + (state >> 24) * 16, static_cast<std::uint8_t>(state >> 16 & 7));
    rom.insert(rom.end(), piece.begin(), piece.end());
  }
  rom.resize(size);
  return rom;
}

pass_result run_pass(
    const std::function<std::optional<archive_problem>(const entry_handlers&)>& read,
    const std::function<bool(std::size_t)>& wanted) {
  pass_result result;
  entry_handlers handlers{wanted,
                          [&](std::size_t entry, std::span<const std::uint8_t> piece) {
                            // Has to look before anything is stored, and |= keeps an early offence
                            // from being cleared later.
                            result.pieces_after_end |= result.ended.contains(entry);
                            bytes& held = result.bytes_of[entry];
                            held.insert(held.end(), piece.begin(), piece.end());
                          },
                          [&](std::size_t entry, const std::optional<archive_problem>& problem) {
                            result.ended[entry] = problem;
                            result.order.push_back(entry);
                          }};
  result.outcome = read(handlers);
  return result;
}

counted_source counted(archive_source source) {
  // Shared, because copies of the read function must add to the same count.
  auto count = std::make_shared<std::uint64_t>(0);
  archive_read read = [count, inner = source.read](std::uint64_t offset,
                                                   std::span<std::uint8_t> into) {
    const std::size_t got = inner(offset, into);
    *count += got;
    return got;
  };
  return {{source.size, read}, count};
}

}  // namespace brevanta::testing
