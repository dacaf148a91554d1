/*
 * Chooses a reader by the file's kind at construction and keeps it in one variant, to which the
 * listing and the pass are then handed on. A refused kind is held as a bare listing with a problem
 * and no entries, so callers meet it as they meet unreadable headers. The choice of ROM entries
 * needs the listing alone and gives indices into it, before any entry is unpacked.
 */
#include "intake/archive_reader.hpp"

#include <utility>

#include "intake/gzip_archive.hpp"

namespace brevanta {

namespace {

// The last part of an entry's name, its folders left out.
std::string_view base_of(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_resource_fork(std::string_view name) {
  return name.starts_with("__MACOSX/") || base_of(name).starts_with("._");
}

bool is_patch_name(std::string_view name) {
  // Gives no bytes, so the name alone decides.
  return is_patch(kind_of({}, name));
}

}  // namespace

archive_reader::archive_reader(file_kind kind, archive_source source, std::string_view name)
    : kind_(kind) {
  switch (kind) {
    case file_kind::zip:
      reader_.emplace<zip_archive>(std::move(source));
      break;
    case file_kind::seven_zip:
      reader_.emplace<seven_zip_archive>(std::move(source));
      // The first volume has the 7z's mark, and its headers in the last one.
      if (std::get<seven_zip_archive>(reader_).listing().problem &&
          is_seven_zip_volume_name(name)) {
        // Replaces the 7z reader, and with it the source moved into it; the problem that it found
        // gives way to in_volumes.
        reader_ = archive_listing{{}, archive_problem{archive_fault::in_volumes}};
      }
      break;
    case file_kind::gzip: {
      // Its own file's name stands in for a name it does not store.
      const std::size_t folder_end = name.find_last_of("/\\");
      // Must come before the source is moved into the gzip_file below, since the listing reads
      // through it.
      archive_listing listing = list_gzip(
          source, folder_end == std::string_view::npos ? name : name.substr(folder_end + 1));
      reader_.emplace<gzip_file>(gzip_file{std::move(source), std::move(listing)});
      break;
    }
    case file_kind::seven_zip_volume:
    case file_kind::zip_volume:
      reader_ = archive_listing{{}, archive_problem{archive_fault::in_volumes}};
      break;
    default:
      reader_ = archive_listing{{}, archive_problem{archive_fault::unsupported}};
      break;
  }
}

const archive_listing& archive_reader::listing() const {
  struct visitor {
    const archive_listing& operator()(const archive_listing& refused) const { return refused; }
    const archive_listing& operator()(const zip_archive& zip) const { return zip.listing(); }
    const archive_listing& operator()(const seven_zip_archive& seven_zip) const {
      return seven_zip.listing();
    }
    const archive_listing& operator()(const gzip_file& gzip) const { return gzip.listing; }
  };
  // For a refused file or a gzip the reference points into reader_ itself, so it must not outlive
  // this object.
  return std::visit(visitor{}, reader_);
}

std::optional<archive_problem> archive_reader::read_entries(const entry_handlers& handlers) {
  // No handler is called when the listing has a problem, even if some entries were listed.
  if (listing().problem) {
    return listing().problem;
  }
  struct visitor {
    const entry_handlers& handlers;
    // Each bare listing that the constructor stores has a problem, so the check above has already
    // returned; std::visit still needs a case for it.
    std::optional<archive_problem> operator()(archive_listing& refused) const {
      return refused.problem;
    }
    std::optional<archive_problem> operator()(zip_archive& zip) const {
      return zip.read_entries(handlers);
    }
    std::optional<archive_problem> operator()(seven_zip_archive& seven_zip) const {
      return seven_zip.read_entries(handlers);
    }
    std::optional<archive_problem> operator()(gzip_file& gzip) const {
      return read_gzip(gzip.source, handlers);
    }
  };
  return std::visit(visitor{handlers}, reader_);
}

std::vector<std::size_t> rom_entries(const archive_listing& listing) {
  std::vector<std::size_t> roms;
  std::vector<std::size_t> others;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const archive_entry& entry = listing.entries[i];
    // Of the support values only `folder` is left out here: an encrypted or unsupported entry can
    // be in the result, and its reader must expect the problem.
    if (entry.support == entry_support::folder || is_resource_fork(entry.name) ||
        is_patch_name(entry.name)) {
      continue;
    }
    (is_rom_name(entry.name) ? roms : others).push_back(i);
  }
  // With no ROM's name, one other entry gives its index; two give an empty result, as nothing
  // tells which is the ROM.
  if (roms.empty() && others.size() == 1) {
    return others;
  }
  return roms;
}

}  // namespace brevanta
