// A 7z archive read with 7-Zip's own C decoder: its headers with 7-Zip's
// reader, its data through a decoder of the tool's own, which unpacks each
// folder (a solid block, or one file) once, through a window of the
// folder's dictionary size, and hands each file's bytes out as it goes. So
// memory stays bounded whatever the archive's size: the window (at most
// max_dictionary_size), the headers, and buffers of a fixed size.
//
// Read: LZMA, LZMA2 and stored data, with or without one branch filter
// (x86 BCJ, ARM, ARM Thumb, ARM64, PowerPC, SPARC, IA-64, RISC-V) or Delta.
// Listed as unsupported: BCJ2, PPMd and every other method; as encrypted:
// entries packed with AES.
#pragma once

#include <memory>

#include "intake/archive.hpp"

namespace brevanta {

class seven_zip_archive {
 public:
  // Reads the archive's headers through `source`, which it keeps for the
  // pass; a folder whose window would be larger than `largest_window` is
  // listed as dictionary_too_large.
  explicit seven_zip_archive(archive_source source,
                             std::uint64_t largest_window = max_dictionary_size);
  ~seven_zip_archive();
  seven_zip_archive(seven_zip_archive&&) noexcept;
  seven_zip_archive& operator=(seven_zip_archive&&) noexcept;

  // The entries in the archive's order, or the problem that kept the headers unread.
  const archive_listing& listing() const;

  // One pass through the archive: each folder that holds a wanted entry is
  // unpacked once, in order. Gives the first problem met (a damaged folder
  // ends its entries with it, and the pass goes on with the next folder).
  // Folders' own entries get no calls.
  std::optional<archive_problem> read_entries(const entry_handlers& handlers);

 private:
  struct opened;
  std::unique_ptr<opened> opened_;
};

}  // namespace brevanta
