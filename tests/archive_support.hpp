// Helpers for the archive readers' tests: the tools that make archives, one
// pass's results gathered, and an archive source that counts what it reads.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "intake/archive.hpp"
#include "test_support.hpp"

namespace brevanta::testing {

// Whether a command is on the PATH; runs a command line in the shell, giving its status.
bool tool_present(const std::string& name);
int run_command(const std::string& command);
std::string shell_quoted(const std::filesystem::path& path);

// A ROM's worth of bytes in which runs come back at many distances, as code and data do.
bytes rom_like(std::size_t size, std::uint8_t seed);

struct pass_result {
  std::map<std::size_t, bytes> bytes_of;  // each entry's bytes, as handed out
  std::map<std::size_t, std::optional<archive_problem>> ended;
  std::vector<std::size_t> order;  // the entries in the order they ended
  std::optional<archive_problem> outcome;
  bool pieces_after_end = false;
};

// One pass of `read` with the entries that `wanted` takes.
pass_result run_pass(
    const std::function<std::optional<archive_problem>(const entry_handlers&)>& read,
    const std::function<bool(std::size_t)>& wanted = [](std::size_t) { return true; });

// `source`, with the count of bytes that it has read so far.
struct counted_source {
  archive_source source;
  std::shared_ptr<std::uint64_t> bytes_read;
};
counted_source counted(archive_source source);

}  // namespace brevanta::testing
