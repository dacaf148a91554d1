// The page's way into the archive readers: a .7z or .gz that a person chose,
// read through the page's own reads of the file, each wanted entry's bytes
// handed to the page's script as the pass reaches its end. Built with
// Asyncify: a read, and a handed-out entry, wait for the script (which may
// read a file or make a DOL meanwhile) without the pass returning. So a
// solid archive is unpacked once, its entries taken in order.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intake/archive.hpp"
#include "intake/gzip_archive.hpp"
#include "json_text.hpp"
#include "intake/rom_pipeline.hpp"
#include "intake/seven_zip_archive.hpp"

// Fills `into` with up to `count` bytes of the archive from `offset`; gives the count read (fewer
// where the archive ends or its read failed: the script keeps the reason).
EM_ASYNC_JS(double, archive_read, (double offset, std::uint8_t* into, double count), {
  const bytes = await Module.archiveRead(offset, count);
  HEAPU8.set(bytes, into);
  return bytes.length;
});

// The archive's entries, as { entries: [{ index, name, size, support, method }], problem },
// told before the pass asks for any of them.
EM_JS(void, archive_listed, (const char* listing),
      { Module.archiveListed(UTF8ToString(listing)); });

// Whether the pass should hand out entry `entry`.
EM_JS(bool, archive_wanted, (double entry), { return Module.archiveWanted(entry); });

// Hands out a wanted entry: its first `kept` bytes (all of them unless it is larger than any
// ROM), its whole size, and the fault that cut it off, if one; waits until the script takes it.
EM_ASYNC_JS(void, archive_entry_ended,
            (double entry, const std::uint8_t* bytes, double kept, double size, const char* fault),
            {
              await Module.archiveEntryEnded(entry, HEAPU8.slice(bytes, bytes + kept), size,
                                             fault ? UTF8ToString(fault) : null);
            });

namespace {

enum archive_kind { seven_zip = 0, gzip = 1 };

using brevanta::json::given;
namespace json = brevanta::json;

// The names that the page's problems take, the first for any other value.
using brevanta::entry_support;
constexpr std::array<std::pair<entry_support, std::string_view>, 5> support_names = {
    {{entry_support::unsupported_method, "unsupported-method"},
     {entry_support::readable, "readable"},
     {entry_support::folder, "folder"},
     {entry_support::encrypted, "encrypted"},
     {entry_support::dictionary_too_large, "dictionary-too-large"}}};

using brevanta::archive_fault;
constexpr std::array<std::pair<archive_fault, std::string_view>, 8> fault_names = {
    {{archive_fault::damaged, "damaged"},
     {archive_fault::not_this_kind, "not-this-kind"},
     {archive_fault::truncated, "truncated"},
     {archive_fault::check_failed, "check-failed"},
     {archive_fault::unsupported, "unsupported"},
     {archive_fault::encrypted_headers, "encrypted-headers"},
     {archive_fault::too_much_memory, "too-much-memory"},
     {archive_fault::unreadable_entry, "unreadable-entry"}}};

std::string problem_json(const std::optional<brevanta::archive_problem>& problem) {
  if (!problem) {
    return "null";
  }
  std::string out = "{\"fault\":" + json::text(json::name_of(problem->fault, fault_names));
  if (problem->entry) {
    out += ",\"entry\":" + json::number(*problem->entry);
  }
  return out + "}";
}

brevanta::archive_source page_source(double size) {
  return {static_cast<std::uint64_t>(size), [](std::uint64_t offset, std::span<std::uint8_t> into) {
            return static_cast<std::size_t>(archive_read(static_cast<double>(offset), into.data(),
                                                         static_cast<double>(into.size())));
          }};
}

std::string listing_json(const brevanta::archive_listing& listing) {
  std::string entries = "[";
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const brevanta::archive_entry& entry = listing.entries[i];
    entries += (i > 0 ? ",{" : "{");
    entries += "\"index\":" + json::number(i) + ",\"name\":" + json::text(entry.name) +
               ",\"size\":" + json::number(entry.size) +
               ",\"support\":" + json::text(json::name_of(entry.support, support_names)) +
               ",\"method\":" + json::text(entry.method) + "}";
  }
  return "{\"entries\":" + entries + "],\"problem\":" + problem_json(listing.problem) + "}";
}

// Each wanted entry's bytes gathered, up to the most that a ROM's run keeps, and handed out.
brevanta::entry_handlers page_handlers(brevanta::rom_capture& capture) {
  return {
      .wanted = [](std::size_t entry) { return archive_wanted(static_cast<double>(entry)); },
      .piece = [&capture](std::size_t, std::span<const std::uint8_t> piece) { capture.add(piece); },
      .ended =
          [&capture](std::size_t entry, const std::optional<brevanta::archive_problem>& problem) {
            const brevanta::rom_file file = capture.take();
            const std::string fault =
                problem ? std::string(json::name_of(problem->fault, fault_names)) : "";
            archive_entry_ended(static_cast<double>(entry), file.bytes.data(),
                                static_cast<double>(file.bytes.size()),
                                static_cast<double>(file.size), problem ? fault.c_str() : nullptr);
          },
  };
}

}  // namespace

extern "C" {

// One pass through the archive of `size` bytes named `name` (a .gz's one
// entry is named from it): its listing told, then each wanted entry handed
// out as it ends. Gives { problem }: the headers' problem, or the first entry's.
EMSCRIPTEN_KEEPALIVE const char* brevanta_archive_pass(int kind, double size, const char* name) {
  brevanta::rom_capture capture;
  const brevanta::entry_handlers handlers = page_handlers(capture);
  const brevanta::archive_source source = page_source(size);
  std::optional<brevanta::archive_problem> problem;
  if (kind == gzip) {
    const brevanta::archive_listing listing = brevanta::list_gzip(source, name);
    archive_listed(listing_json(listing).c_str());
    problem = listing.problem ? listing.problem : brevanta::read_gzip(source, handlers);
  } else {
    brevanta::seven_zip_archive archive(source);
    archive_listed(listing_json(archive.listing()).c_str());
    problem =
        archive.listing().problem ? archive.listing().problem : archive.read_entries(handlers);
  }
  return given("{\"problem\":" + problem_json(problem) + "}");
}
}
