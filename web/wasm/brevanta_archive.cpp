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
#include "intake/rom_pipeline.hpp"
#include "intake/seven_zip_archive.hpp"
#include "json_text.hpp"

// Fills `into` with up to `count` bytes of the archive from `offset`; gives the count read (fewer
// where the archive ends or its read failed: the script keeps the reason).
EM_ASYNC_JS(double, archive_read, (double offset, std::uint8_t* into, double count), {
  const bytes = await Module.archiveRead(offset, count);
  HEAPU8.set(bytes, into);
  return bytes.length;
});

// The archive's entries, as { entries: [{ index, name, size, support, problem, method }],
// problem: { code, entry } }, each problem by the page's code (none: ""),
// told before the pass asks for any of them.
EM_JS(void, archive_listed, (const char* listing),
      { Module.archiveListed(UTF8ToString(listing)); });

// Whether the pass should hand out entry `entry`.
EM_JS(bool, archive_wanted, (double entry), { return Module.archiveWanted(entry); });

// Hands out a wanted entry: its first `kept` bytes (all of them unless it is larger than any
// ROM), its whole size, and the page's code of the problem that cut it off, if one; waits
// until the script takes it.
EM_ASYNC_JS(void, archive_entry_ended,
            (double entry, const std::uint8_t* bytes, double kept, double size, const char* code), {
              await Module.archiveEntryEnded(entry, HEAPU8.slice(bytes, bytes + kept), size,
                                             code ? UTF8ToString(code) : null);
            });

namespace {

enum archive_kind { seven_zip = 0, gzip = 1 };

using brevanta::json::given;
namespace json = brevanta::json;

// The names of each entry's support, which the page's script tells apart.
using brevanta::entry_support;
constexpr std::array<std::pair<entry_support, std::string_view>, 5> support_names = {
    {{entry_support::unsupported_method, "unsupported-method"},
     {entry_support::readable, "readable"},
     {entry_support::folder, "folder"},
     {entry_support::encrypted, "encrypted"},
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
using brevanta::archive_fault;
std::string_view fault_code(const brevanta::archive_problem& problem,
                            const brevanta::archive_listing& listing) {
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

std::string problem_json(const std::optional<brevanta::archive_problem>& problem,
                         const brevanta::archive_listing& listing) {
  if (!problem) {
    return "null";
  }
  std::string out = "{\"code\":" + json::text(fault_code(*problem, listing));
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
               // A gzip's size is known only once its stream is read.
               ",\"size\":" + (entry.size ? json::number(*entry.size) : "null") +
               ",\"support\":" + json::text(json::name_of(entry.support, support_names)) +
               ",\"problem\":" + json::text(entry_code(entry.support)) +
               ",\"method\":" + json::text(entry.method) + "}";
  }
  return "{\"entries\":" + entries + "],\"problem\":" + problem_json(listing.problem, listing) +
         "}";
}

// Each wanted entry's bytes gathered, up to the most that a ROM's run
// keeps, and handed out with the page's code of its problem, if one.
brevanta::entry_handlers page_handlers(brevanta::rom_capture& capture,
                                       const brevanta::archive_listing& listing) {
  return {
      .wanted = [](std::size_t entry) { return archive_wanted(static_cast<double>(entry)); },
      .piece = [&capture](std::size_t, std::span<const std::uint8_t> piece) { capture.add(piece); },
      .ended =
          [&capture, &listing](std::size_t entry,
                               const std::optional<brevanta::archive_problem>& problem) {
            const brevanta::rom_file file = capture.take();
            const std::string code = problem ? std::string(fault_code(*problem, listing)) : "";
            archive_entry_ended(static_cast<double>(entry), file.bytes.data(),
                                static_cast<double>(file.bytes.size()),
                                static_cast<double>(file.size), problem ? code.c_str() : nullptr);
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
  const brevanta::archive_source source = page_source(size);
  std::optional<brevanta::archive_problem> problem;
  if (kind == gzip) {
    const brevanta::archive_listing listing = brevanta::list_gzip(source, name);
    archive_listed(listing_json(listing).c_str());
    problem = listing.problem ? listing.problem
                              : brevanta::read_gzip(source, page_handlers(capture, listing));
    return given("{\"problem\":" + problem_json(problem, listing) + "}");
  }
  brevanta::seven_zip_archive archive(source);
  const brevanta::archive_listing& listing = archive.listing();
  archive_listed(listing_json(listing).c_str());
  problem =
      listing.problem ? listing.problem : archive.read_entries(page_handlers(capture, listing));
  return given("{\"problem\":" + problem_json(problem, listing) + "}");
}
}
