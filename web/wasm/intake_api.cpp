// The page's way into the tool's intake: any archive that a person chose (a
// zip, a 7z, a gzip file, or one of a kind that the tool does not read), read
// through src/intake's one reader, its listing told, and each wanted entry's
// bytes handed to the page's script piece by piece as the pass goes. Built
// with Asyncify: a read of the chosen file, and a handed-out entry, wait for
// the script (which may read a file, or hand the entry to another worker)
// without the pass returning. So a solid block is unpacked once, its entries
// taken in order.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_kind_names.hpp"
#include "intake/archive_reader.hpp"
#include "json_text.hpp"

// Fills `into` with up to `count` bytes of the archive from `offset`; gives the count read (fewer
// where the archive ends, its read failed, or the script ended the pass: the script keeps why).
EM_ASYNC_JS(double, intake_read, (double offset, std::uint8_t* into, double count), {
  const bytes = await Module.intakeRead(offset, count);
  HEAPU8.set(bytes, into);
  return bytes.length;
});

// The archive's listing (listing_json's), told before the pass asks for any entry.
EM_JS(void, intake_listed, (const char* listing), { Module.intakeListed(UTF8ToString(listing)); });

// Whether the pass should hand out entry `entry`; may wait until the script knows.
EM_ASYNC_JS(bool, intake_wanted, (double entry), { return await Module.intakeWanted(entry); });

// A piece of a wanted entry's bytes, valid during the call alone: the script copies what it keeps.
EM_JS(void, intake_piece, (double entry, const std::uint8_t* bytes, double count),
      { Module.intakePiece(entry, HEAPU8.subarray(bytes, bytes + count)); });

// A wanted entry has ended, whole or cut off by the problem of the page's code `code` (none:
// null); waits until the script lets the pass go on.
EM_ASYNC_JS(void, intake_ended, (double entry, const char* code),
            { await Module.intakeEnded(entry, code ? UTF8ToString(code) : null); });

namespace {

using namespace brevanta;
namespace json = brevanta::json;

constexpr std::array<std::pair<entry_support, std::string_view>, 5> support_names = {
    {{entry_support::readable, "readable"},
     {entry_support::folder, "folder"},
     {entry_support::encrypted, "encrypted"},
     {entry_support::unsupported_method, "unsupported-method"},
     {entry_support::dictionary_too_large, "dictionary-too-large"}}};

// The page's problem code of an entry that cannot be unpacked, by its support; none: "".
std::string_view entry_code(entry_support support) {
  switch (support) {
    case entry_support::encrypted:
      return "archive-entry-encrypted";
    case entry_support::unsupported_method:
      return "archive-entry-method";
    case entry_support::dictionary_too_large:
      return "archive-entry-window";
    case entry_support::readable:
    case entry_support::folder:
      break;
  }
  return "";
}

// The page's problem code of an archive's fault, told of `listing`'s entries.
std::string_view fault_code(const archive_problem& problem, const archive_listing& listing) {
  switch (problem.fault) {
    case archive_fault::not_this_kind:
      return "archive-not-this-kind";
    case archive_fault::truncated:
      return "archive-truncated";
    case archive_fault::damaged:
      return "archive-damaged";
    case archive_fault::check_failed:
      return problem.entry ? "archive-check-failed" : "archive-list-check-failed";
    case archive_fault::unsupported:
      return "archive-unsupported";
    case archive_fault::encrypted_headers:
      return "archive-encrypted-headers";
    case archive_fault::too_much_memory:
      return "archive-too-much-memory";
    case archive_fault::in_volumes:
      return "archive-in-volumes";
    case archive_fault::trailing_bytes:
      return "archive-trailing-bytes";
    case archive_fault::unreadable_entry:
      if (problem.entry && *problem.entry < listing.entries.size()) {
        const std::string_view code = entry_code(listing.entries[*problem.entry].support);
        return code.empty() ? "archive-entry-method" : code;
      }
      return "archive-entry-method";
  }
  return "archive-damaged";
}

std::string problem_json(const std::optional<archive_problem>& problem,
                         const archive_listing& listing) {
  if (!problem) {
    return "null";
  }
  std::string out = "{\"code\":" + json::text(fault_code(*problem, listing));
  if (problem->entry) {
    out += ",\"entry\":" + json::number(*problem->entry);
  }
  return out + "}";
}

// The patch's kind by its name, as its bytes are not read yet; none: "".
std::string_view patch_named(std::string_view name) {
  const file_kind kind = kind_of({}, name);
  return is_patch(kind) ? web::file_kind_name(kind) : "";
}

// Each entry with what the page does with it: a ROM's row, a patch, or an
// archive inside, to be unpacked first; and whether its block holds other
// files (a solid block: its entries come out in order alone). A ROM's row
// is an entry that rom_entries picks; in a zip or a 7z, which hold a set's
// files beside readmes and patches, only one with a ROM's name, so that an
// archive of a patch and its readme is a set of patches.
std::string listing_json(const archive_listing& listing, file_kind kind) {
  std::vector<bool> is_rom(listing.entries.size());
  for (const std::size_t rom : rom_entries(listing)) {
    is_rom[rom] = kind == file_kind::gzip || is_rom_name(listing.entries[rom].name);
  }
  const auto files_in_block = [&](std::size_t block) {
    std::size_t count = 0;
    for (const archive_entry& entry : listing.entries) {
      count += entry.block == block && entry.support != entry_support::folder ? 1 : 0;
    }
    return count;
  };
  std::string entries = "[";
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const archive_entry& entry = listing.entries[i];
    const bool folder = entry.support == entry_support::folder;
    const file_kind named = kind_of({}, entry.name);
    entries += (i > 0 ? "," : "");
    entries += json::object({
        {"index", json::number(i)},
        {"name", json::text(entry.name)},
        // A gzip's size is known only once its stream is read.
        {"size", entry.size ? json::number(*entry.size) : "null"},
        {"crc", entry.crc ? json::number(*entry.crc) : "null"},
        {"support", json::text(json::name_of(entry.support, support_names))},
        {"problem", json::text(entry_code(entry.support))},
        {"method", json::text(entry.method)},
        {"rom", is_rom[i] ? "true" : "false"},
        {"romNamed", is_rom_name(entry.name) ? "true" : "false"},
        {"patch", json::text(folder ? "" : patch_named(entry.name))},
        {"archive",
         !folder && !is_rom[i] && named != file_kind::rom && !is_patch(named) ? "true" : "false"},
        {"solid", !folder && files_in_block(entry.block) > 1 ? "true" : "false"},
    });
  }
  return "{\"entries\":" + entries + "],\"problem\":" + problem_json(listing.problem, listing) +
         "}";
}

archive_source page_source(double size) {
  return {static_cast<std::uint64_t>(size), [](std::uint64_t offset, std::span<std::uint8_t> into) {
            return static_cast<std::size_t>(intake_read(static_cast<double>(offset), into.data(),
                                                        static_cast<double>(into.size())));
          }};
}

}  // namespace

extern "C" {

// One pass through the file of `size` bytes named `name`, of the file_kind
// `kind` (the tool's classify tells it): its listing told, then each wanted
// entry's bytes handed out as the pass reaches them. Gives { problem }: the
// listing's problem, or the first entry's.
EMSCRIPTEN_KEEPALIVE const char* brevanta_intake_pass(int kind, double size, const char* name) {
  archive_reader reader(static_cast<file_kind>(kind), page_source(size), name);
  const archive_listing& listing = reader.listing();
  intake_listed(listing_json(listing, reader.kind()).c_str());
  const std::optional<archive_problem> problem = reader.read_entries({
      .wanted = [](std::size_t entry) { return intake_wanted(static_cast<double>(entry)); },
      .piece =
          [](std::size_t entry, std::span<const std::uint8_t> piece) {
            intake_piece(static_cast<double>(entry), piece.data(),
                         static_cast<double>(piece.size()));
          },
      .ended =
          [&listing](std::size_t entry, const std::optional<archive_problem>& cut) {
            const std::string code = cut ? std::string(fault_code(*cut, listing)) : "";
            intake_ended(static_cast<double>(entry), cut ? code.c_str() : nullptr);
          },
  });
  return json::given("{\"problem\":" + problem_json(problem, listing) + "}");
}
}
