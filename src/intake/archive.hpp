// What the archive readers (zip_archive.*, gzip_archive.*, seven_zip_archive.*,
// and archive_reader.*, which stands for any of them) share: the archive
// read through a function, its entries as its headers list them, and one
// pass that hands out the entries' bytes in order. Results are values;
// nothing is thrown across these functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanta {

// Fills `into` from `offset` of the archive as far as it goes; gives the
// count read, fewer than asked where the archive ends or cannot be read.
using archive_read = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

struct archive_source {
  std::uint64_t size = 0;
  archive_read read;
};

// A file on disk as an archive source; none when it cannot be opened.
std::optional<archive_source> file_source(const std::filesystem::path& path);

enum class entry_support {
  readable,
  folder,                // a folder's own entry, with no bytes
  encrypted,             // needs a password
  unsupported_method,    // packed by a method that the tool does not read (`method` names it)
  dictionary_too_large,  // would need more memory than max_dictionary_size to unpack
};

// The largest window that an entry is unpacked through (LZMA's dictionary):
// 7-Zip's highest levels (-mx7 to -mx9) pack with 128 to 256 MiB. The window
// is never larger than the solid block that it unpacks.
inline constexpr std::uint64_t max_dictionary_size = 256 * 1024 * 1024;

struct archive_entry {
  std::string name;  // UTF-8, the archive's folders joined by '/'
  // As the headers list it; none for gzip, whose size only its pass finds.
  std::optional<std::uint64_t> size = 0;
  std::optional<std::uint32_t> crc;  // the CRC-32 that the archive records for it
  entry_support support = entry_support::readable;
  std::string method;  // for unsupported_method: "BZip2", "PPMd", "Zstandard", ...
  // The block that it is unpacked in: entries of one block (a 7z's solid
  // folder) come out in order, in one pass; an entry alone in its block
  // (a zip's, a folder of one file) can be unpacked on its own.
  std::size_t block = 0;

  bool operator==(const archive_entry&) const = default;
};

enum class archive_fault {
  not_this_kind,      // no such archive: its first bytes are not the format's mark
  truncated,          // it ends early
  damaged,            // its data does not unpack
  check_failed,       // an entry's (or the headers') CRC-32 or size does not match
  unsupported,        // its headers are packed by a method that the tool does not read
  encrypted_headers,  // its list of files needs a password
  too_much_memory,    // its headers or its window would take more than the tool allows
  unreadable_entry,   // the entry cannot be unpacked: its listed support says why
  in_volumes,         // one volume (part) of an archive kept in several files: join them first
  trailing_bytes,     // bytes behind the archive's end that belong to no part of it
};

struct archive_problem {
  archive_fault fault = archive_fault::damaged;
  std::optional<std::size_t> entry = std::nullopt;  // the entry it concerns, if one

  bool operator==(const archive_problem&) const = default;
};

struct archive_listing {
  std::vector<archive_entry> entries;
  std::optional<archive_problem> problem;  // set when the headers could not be read
};

// What one pass does with each entry, in the order the archive holds them.
// `wanted` is asked once for each entry before its bytes; an entry that is
// not wanted gets no calls, and what holds only such entries is not read.
// `piece` gets a wanted entry's bytes in order, in pieces of any size (the
// span is valid during the call alone); `ended` follows the last piece, with
// no problem when the entry's bytes matched its check (each is checked
// before it ends) or with the problem that cut it off.
struct entry_handlers {
  std::function<bool(std::size_t entry)> wanted;
  std::function<void(std::size_t entry, std::span<const std::uint8_t> piece)> piece;
  std::function<void(std::size_t entry, const std::optional<archive_problem>& problem)> ended;
};

// The name's ending `suffix` taken off, letter case aside; the name when it has none.
std::string without_suffix(std::string_view name, std::string_view suffix);

}  // namespace brevanta
