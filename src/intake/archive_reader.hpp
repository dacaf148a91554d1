// Any archive that a person chose, read through one face whatever its kind
// (zip, 7z, gzip), and what the tool says of the kinds that it does not
// read. Built for a binding: bytes come in through one read function at
// any offset, the entries are listed, each wanted entry's bytes go out in
// pieces, and every problem is an enum value.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "intake/archive.hpp"
#include "intake/file_kind.hpp"
#include "intake/seven_zip_archive.hpp"
#include "intake/zip_archive.hpp"

namespace brevanta {

class archive_reader {
 public:
  // Reads the listing of the file named `name`, of `kind` (kind_of's, an
  // archive), through `source`, which it keeps for the pass. A kind that the
  // tool does not read has no entries and the problem `unsupported`, or
  // `in_volumes` for a part of an archive in volumes (a .7z.001 that does
  // not hold its archive whole among them).
  archive_reader(file_kind kind, archive_source source, std::string_view name);

  file_kind kind() const { return kind_; }
  const archive_listing& listing() const;

  // One pass through the archive, as entry_handlers says.
  std::optional<archive_problem> read_entries(const entry_handlers& handlers);

 private:
  struct gzip_file {
    archive_source source;
    archive_listing listing;
  };
  file_kind kind_;
  std::variant<archive_listing, zip_archive, seven_zip_archive, gzip_file> reader_;
};

// The entries that hold ROMs: those whose names are a ROM's (is_rom_name),
// or, where there is none, the one entry that is neither a folder nor a
// patch by its name (a gzip's, or a zip of one file named otherwise).
// macOS's resource forks (__MACOSX/, ._name) are none.
std::vector<std::size_t> rom_entries(const archive_listing& listing);

}  // namespace brevanta
