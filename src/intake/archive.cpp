/*
 * Opens a file on disk as a source that can be read at any offset, and takes a suffix off a name.
 */
#include "intake/archive.hpp"

#include <algorithm>
#include <fstream>
#include <memory>

namespace brevanta {

std::optional<archive_source> file_source(const std::filesystem::path& path) {
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!*file || error) {
    return std::nullopt;
  }
  // Copies of the source share this one stream and its position: the file stays open until the
  // last copy goes, and two reads must not overlap in time.
  return archive_source{size, [file](std::uint64_t offset, std::span<std::uint8_t> into) {
                          // A read cut short by the file's end leaves the stream failed; without
                          // this, later reads would give 0.
                          file->clear();
                          file->seekg(static_cast<std::streamoff>(offset));
                          file->read(reinterpret_cast<char*>(into.data()),
                                     static_cast<std::streamsize>(into.size()));
                          return static_cast<std::size_t>(file->gcount());
                        }};
}

std::string without_suffix(std::string_view name, std::string_view suffix) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // A name that is nothing but the suffix stays whole.
  if (name.size() > suffix.size() &&
      std::equal(suffix.begin(), suffix.end(),
                 name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                 [&](char a, char b) { return lower(a) == lower(b); })) {
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

}  // namespace brevanta
