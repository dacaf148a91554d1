// A zip archive read from its central directory (with Zip64's records
// where sizes or counts need them), each wanted entry's data read once, in
// the directory's order: stored, or deflated and inflated with zlib, and
// checked against the CRC-32 and the sizes that the directory records. So a
// data descriptor behind an entry's data is never needed, and memory stays
// at the directory and buffers of a fixed size.
//
// Names: UTF-8 where the entry's flag (bit 11) says so; else Info-ZIP's
// Unicode Path field (0x7075) where its CRC-32 matches the header's name;
// else the bytes as they are where they are UTF-8 (Info-ZIP's zip on Linux
// and macOS); else code page 437, as the format says.
//
// Listed as unsupported: every method but stored and Deflate, by name
// (Deflate64, BZip2, LZMA, Zstandard, ...); as encrypted: entries with a
// password (ZipCrypto or AES). A zip in parts (one of its .z01, .z02, …, or
// a spanned zip) is refused as in_volumes.
#pragma once

#include <memory>

#include "intake/archive.hpp"

namespace brevanta {

class zip_archive {
 public:
  // Reads the central directory through `source`, which it keeps for the pass.
  explicit zip_archive(archive_source source);
  ~zip_archive();
  zip_archive(zip_archive&&) noexcept;
  zip_archive& operator=(zip_archive&&) noexcept;

  // The entries in the directory's order, or the problem that kept it unread.
  const archive_listing& listing() const;

  // One pass: each wanted entry's data is read and unpacked, in order, and
  // only those. Gives the first problem met; a damaged entry ends with it,
  // and the pass goes on. Folders' own entries get no calls.
  std::optional<archive_problem> read_entries(const entry_handlers& handlers);

 private:
  struct opened;
  std::unique_ptr<opened> opened_;
};

}  // namespace brevanta
