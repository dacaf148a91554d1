// The page's way into the tool: a small C API over byte spans. The page puts
// bytes into buffers that the tool owns (brevanta_bytes_*), makes one call,
// and reads its answer: a record of numbers whose fields brevanta_names()
// names in order, valid until the next call on the same handle. Every place
// is an address in the module's memory; every enum is given by its index
// into the list of its names, which are the page's own codes for them. No
// state is kept between calls but what a handle owns.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data_file_handle.hpp"
#include "file_kind_names.hpp"
#include "intake/archive.hpp"
#include "intake/chosen_file.hpp"
#include "intake/crc32.hpp"
#include "intake/file_kind.hpp"
#include "intake/rom_pipeline.hpp"

namespace {

using namespace brevanta;

// ---- records: each field a number, named once here ----

#define BREVANTA_RECORD_MEMBER(name) double name = 0;
#define BREVANTA_RECORD_NAME(name) #name ","

#define BREVANTA_LIMITS(field)                                                       \
  field(cartridge_area) field(largest_rom) field(largest_kept) field(largest_window) \
      field(largest_cartridge) field(examined)

#define BREVANTA_BYTES(field) field(at) field(room)

#define BREVANTA_OUTCOME(field)                                                                  \
  field(code) field(step) field(error) field(written) field(rom_in_area)                         \
      field(rom_larger_than_area) field(header_read) field(emulator_major) field(emulator_minor) \
          field(port_major) field(port_minor)

#define BREVANTA_PATCH(field)                                                             \
  field(made_plain) field(patched) field(patch_fault) field(patch_at) field(expected_crc) \
      field(actual_crc) field(expected_size) field(actual_size)

#define BREVANTA_DATA_FILE(field)                                                                 \
  BREVANTA_OUTCOME(field)                                                                         \
  field(kind) field(head) field(cartridge_area) field(middle) field(cartridge_record) field(tail) \
      field(total)

#define BREVANTA_SEGMENTS(field)                                                     \
  field(head_at) field(head_size) field(middle_at) field(middle_size) field(tail_at) \
      field(tail_size)

#define BREVANTA_MADE(field)                                                                   \
  field(wants_whole) BREVANTA_OUTCOME(field) BREVANTA_PATCH(field) field(rom_size) field(size) \
      field(crc) field(area_at) field(area_size) field(record_at) field(record_size)           \
          field(views_at) field(view_count) field(facts_at)

// What a chosen file is (chosen_file.hpp): its kind by its first bytes, and its role on the page.
#define BREVANTA_CLASSIFIED(field) field(kind) field(role)

#define BREVANTA_FACTS(field)                                                               \
  BREVANTA_PATCH(field)                                                                     \
  field(kind) field(japan) field(americas) field(europe) field(asia) field(stored_checksum) \
      field(computed_checksum) field(checksum_matches) field(crc) field(size) field(whole)  \
          field(domestic_name_at) field(domestic_name_size) field(overseas_name_at)         \
              field(overseas_name_size) field(serial_at) field(serial_size)

struct limits_record {
  BREVANTA_LIMITS(BREVANTA_RECORD_MEMBER)
};
struct bytes_record {
  BREVANTA_BYTES(BREVANTA_RECORD_MEMBER)
};
struct data_file_record {
  BREVANTA_DATA_FILE(BREVANTA_RECORD_MEMBER)
};
struct segments_record {
  BREVANTA_SEGMENTS(BREVANTA_RECORD_MEMBER)
};
struct made_record {
  BREVANTA_MADE(BREVANTA_RECORD_MEMBER)
};
struct facts_record {
  BREVANTA_FACTS(BREVANTA_RECORD_MEMBER)
};
struct classified_record {
  BREVANTA_CLASSIFIED(BREVANTA_RECORD_MEMBER)
};

// What each record's fields are called, in their order.
constexpr std::pair<std::string_view, std::string_view> record_names[] = {
    {"limits", BREVANTA_LIMITS(BREVANTA_RECORD_NAME)},
    {"bytes", BREVANTA_BYTES(BREVANTA_RECORD_NAME)},
    {"data_file", BREVANTA_DATA_FILE(BREVANTA_RECORD_NAME)},
    {"segments", BREVANTA_SEGMENTS(BREVANTA_RECORD_NAME)},
    {"made", BREVANTA_MADE(BREVANTA_RECORD_NAME)},
    {"facts", BREVANTA_FACTS(BREVANTA_RECORD_NAME)},
    {"classified", BREVANTA_CLASSIFIED(BREVANTA_RECORD_NAME)},
    // The views of a DOL made whole: each one its piece, where its bytes are,
    // its place and size (the filler: none, and its byte).
    {"view", "piece,source,at,size,value,"},
};

// ---- enums: the page's names for them, by their values ----

const char* name_of(dol_outcome_code code) {
  switch (code) {
    case dol_outcome_code::made:
      return "made";
    case dol_outcome_code::rom_unreadable:
      return "rom-unreadable";
    case dol_outcome_code::rom_empty:
      return "rom-empty";
    case dol_outcome_code::data_file_empty:
      return "data-file-empty";
    case dol_outcome_code::data_file_unreadable:
      return "data-file-unreadable";
    case dol_outcome_code::data_file_ended_in_header:
      return "data-file-ended-in-header";
    case dol_outcome_code::data_file_ended_in_head:
      return "data-file-ended-in-head";
    case dol_outcome_code::data_file_ended_in_middle:
      return "data-file-ended-in-middle";
    case dol_outcome_code::data_file_ended_in_tail:
      return "data-file-ended-in-tail";
    case dol_outcome_code::dol_unwritable:
      return "dol-unwritable";
  }
  return "";
}

const char* name_of(dol_step step) {
  switch (step) {
    case dol_step::inputs:
      return "inputs";
    case dol_step::header:
      return "header";
    case dol_step::head:
      return "head";
    case dol_step::cartridge_area:
      return "cartridge-area";
    case dol_step::middle:
      return "middle";
    case dol_step::cartridge_record:
      return "cartridge-record";
    case dol_step::tail:
      return "tail";
  }
  return "";
}

const char* name_of(dol_piece piece) {
  switch (piece) {
    case dol_piece::head:
      return "head";
    case dol_piece::cartridge_area:
      return "cartridge-area";
    case dol_piece::middle:
      return "middle";
    case dol_piece::cartridge_record:
      return "cartridge-record";
    case dol_piece::tail:
      return "tail";
  }
  return "";
}

const char* name_of(web::view_source source) {
  switch (source) {
    case web::view_source::data_file:
      return "data-file";
    case web::view_source::filler:
      return "filler";
    case web::view_source::rom:
      return "rom";
    case web::view_source::own:
      return "own";
  }
  return "";
}

const char* name_of(rom_kind kind) {
  switch (kind) {
    case rom_kind::cartridge:
      return "cartridge";
    case rom_kind::too_short:
      return "too-short";
    case rom_kind::copier_header:
      return "copier-header";
    case rom_kind::no_header:
      return "no-header";
  }
  return "";
}

const char* name_of(copier_layout layout) {
  switch (layout) {
    case copier_layout::none:
      return "none";
    case copier_layout::headered:
      return "headered";
    case copier_layout::interleaved:
      return "interleaved";
    case copier_layout::multi_game_doctor:
      return "multi-game-doctor";
  }
  return "";
}

// The page's problem codes of a file chosen as the data file that is plainly another.
const char* name_of(web::data_file_kind kind) {
  switch (kind) {
    case web::data_file_kind::data_file:
      return "data-file";
    case web::data_file_kind::zip:
      return "data-file-zip";
    case web::data_file_kind::archive:
      return "data-file-archive";
    case web::data_file_kind::rom:
      return "data-file-rom";
    case web::data_file_kind::picture:
      return "data-file-picture";
    case web::data_file_kind::text:
      return "data-file-text";
  }
  return "";
}

// The page's problem codes of a refused patch.
const char* name_of(patch_fault fault) {
  switch (fault) {
    case patch_fault::not_a_patch:
      return "patch-not-a-patch";
    case patch_fault::truncated:
      return "patch-truncated";
    case patch_fault::malformed:
      return "patch-malformed";
    case patch_fault::too_large:
      return "patch-too-large";
    case patch_fault::damaged:
      return "patch-damaged";
    case patch_fault::wrong_rom:
      return "patch-wrong-rom";
    case patch_fault::wrong_result:
      return "patch-wrong-result";
    case patch_fault::not_applied:
      return "patch-not-applied";
  }
  return "";
}

const char* name_of(file_kind kind) {
  return web::file_kind_name(kind);
}

const char* name_of(chosen_role role) {
  switch (role) {
    case chosen_role::rom:
      return "rom";
    case chosen_role::archive:
      return "archive";
    case chosen_role::patch:
      return "patch";
    case chosen_role::empty:
      return "empty";
    case chosen_role::packed:
      return "packed";
    case chosen_role::volume:
      return "volume";
    case chosen_role::too_large:
      return "too-large";
    case chosen_role::not_rom:
      return "not-rom";
  }
  return "";
}

std::string rom_endings() {
  std::string endings;
  for (const std::string_view ending : rom_name_endings) {
    endings += ending;
    endings += ',';
  }
  return endings;
}

// Every value's name, in order: from the first value until one has none.
template <typename Enum>
std::string names_of() {
  std::string names;
  for (int value = 0; *name_of(static_cast<Enum>(value)) != '\0'; ++value) {
    names += name_of(static_cast<Enum>(value));
    names += ',';
  }
  return names;
}

double number(std::uint64_t value) {
  return static_cast<double>(value);
}

double place(const void* at) {
  return static_cast<double>(reinterpret_cast<std::uintptr_t>(at));
}

template <typename Enum>
double index_of(Enum value) {
  return static_cast<double>(static_cast<int>(value));
}

void set_outcome(const dol_outcome& outcome, auto& record) {
  record.code = index_of(outcome.code);
  record.step = index_of(outcome.step);
  record.error = outcome.error;
  record.written = number(outcome.written);
  record.rom_in_area = outcome.rom_in_area;
  record.rom_larger_than_area = outcome.rom_larger_than_area;
  record.header_read = outcome.step != dol_step::inputs && outcome.step != dol_step::header;
  record.emulator_major = outcome.header.emulator_major;
  record.emulator_minor = outcome.header.emulator_minor;
  record.port_major = outcome.header.port_major;
  record.port_minor = outcome.header.port_minor;
}

void set_patch(copier_layout made_plain, bool patched, const std::optional<patch_problem>& refused,
               auto& record) {
  record.made_plain = index_of(made_plain);
  record.patched = patched;
  record.patch_fault = refused ? index_of(refused->fault) : -1;
  if (refused) {
    record.patch_at = number(refused->at);
    record.expected_crc = refused->expected_crc;
    record.actual_crc = refused->actual_crc;
    record.expected_size = number(refused->expected_size);
    record.actual_size = number(refused->actual_size);
  }
}

}  // namespace

// ---- handles ----

// Bytes that the page puts in for a call: a ROM, a patch, the data file.
struct brevanta_bytes {
  bytes_record record;
  classified_record classified;  // what brevanta_classify found of them
  std::vector<std::uint8_t> held;

  std::span<const std::uint8_t> first(double count) const {
    return std::span(held).first(std::min(held.size(), static_cast<std::size_t>(count)));
  }
};

// What a ROM is, as a DOL would be made of it; the header's texts are kept here.
struct brevanta_surveyor {
  facts_record facts;
  std::string domestic_name, overseas_name, serial;
};

struct brevanta_data_file {
  explicit brevanta_data_file(std::vector<std::uint8_t> bytes) : handle(std::move(bytes)) {}
  web::data_file_handle handle;
  data_file_record facts;
  segments_record segments;
  made_record made;
  std::vector<double> views;
  brevanta_surveyor made_facts;  // what the ROM of the last DOL made is, when asked
};

namespace {

// The facts of `facts` (a ROM of `size` bytes whose CRC-32 is `crc`) into the surveyor's record.
void tell(brevanta_surveyor& surveyor, const rom_facts& facts, std::uint32_t crc,
          std::uint64_t size, bool whole) {
  surveyor.domestic_name = facts.header.domestic_name;
  surveyor.overseas_name = facts.header.overseas_name;
  surveyor.serial = facts.header.serial;
  facts_record& record = surveyor.facts;
  record.kind = index_of(facts.kind);
  record.japan = facts.header.regions.japan;
  record.americas = facts.header.regions.americas;
  record.europe = facts.header.regions.europe;
  record.asia = facts.header.regions.asia;
  record.stored_checksum = facts.header.stored_checksum;
  record.computed_checksum = facts.computed_checksum;
  record.checksum_matches = facts.checksum_matches();
  record.crc = crc;
  record.size = number(size);
  record.whole = whole;
  record.domestic_name_at = place(surveyor.domestic_name.data());
  record.domestic_name_size = number(surveyor.domestic_name.size());
  record.overseas_name_at = place(surveyor.overseas_name.data());
  record.overseas_name_size = number(surveyor.overseas_name.size());
  record.serial_at = place(surveyor.serial.data());
  record.serial_size = number(surveyor.serial.size());
}

// The first `count` bytes put in `bytes`, as the UTF-8 text of a name.
std::string_view text_of(const brevanta_bytes* bytes, double count) {
  const std::span<const std::uint8_t> first = bytes->first(count);
  return {reinterpret_cast<const char*>(first.data()), first.size()};
}

std::optional<std::span<const std::uint8_t>> patch_of(const brevanta_bytes* patch, double count) {
  if (patch == nullptr) {
    return std::nullopt;
  }
  return patch->first(count);
}

}  // namespace

extern "C" {

// The names of a record's fields or of an enum's values, in order, each
// ended by a comma.
EMSCRIPTEN_KEEPALIVE const char* brevanta_names(const char* what) {
  static const std::pair<std::string_view, std::string> enums[] = {
      {"outcome", names_of<dol_outcome_code>()},
      {"step", names_of<dol_step>()},
      {"piece", names_of<dol_piece>()},
      {"rom_kind", names_of<rom_kind>()},
      {"copier_layout", names_of<copier_layout>()},
      {"patch_fault", names_of<patch_fault>()},
      {"data_file_kind", names_of<web::data_file_kind>()},
      {"file_kind", names_of<file_kind>()},
      {"chosen_role", names_of<chosen_role>()},
      {"rom_endings", rom_endings()},
      {"view_source", names_of<web::view_source>()}};
  for (const auto& [name, fields] : record_names) {
    if (name == what) {
      return fields.data();
    }
  }
  for (const auto& [name, values] : enums) {
    if (name == what) {
      return values.c_str();
    }
  }
  return "";
}

// The sizes that the page's reads and refusals follow.
EMSCRIPTEN_KEEPALIVE const double* brevanta_limits() {
  static const limits_record limits{.cartridge_area = cartridge_area_size,
                                    .largest_rom = number(largest_rom_size),
                                    .largest_kept = number(largest_kept_size),
                                    .largest_window = number(max_dictionary_size),
                                    .largest_cartridge = number(largest_cartridge_size),
                                    .examined = number(copier_examined_size)};
  return &limits.cartridge_area;
}

// What a chosen file is: the first `count` bytes put in `bytes` of a file of
// `size` bytes named `name`. Gives the record { kind, role }.
EMSCRIPTEN_KEEPALIVE const double* brevanta_classify(brevanta_bytes* bytes, double count,
                                                     double size, const brevanta_bytes* name,
                                                     double name_count) {
  const std::span<const std::uint8_t> first = bytes->first(count);
  const auto whole = static_cast<std::uint64_t>(size);
  classified_record& classified = bytes->classified;
  const std::string_view named = text_of(name, name_count);
  classified = {
      .kind = index_of(kind_of(first.first(std::min(first.size(), kind_examined_size)), named)),
      .role = index_of(role_of(first, whole, named))};
  return &classified.kind;
}

EMSCRIPTEN_KEEPALIVE brevanta_bytes* brevanta_bytes_open() {
  return new brevanta_bytes;
}

// Room for at least `size` bytes; gives the buffer's record { at, room }.
EMSCRIPTEN_KEEPALIVE const double* brevanta_bytes_room(brevanta_bytes* bytes, double size) {
  const auto wanted = static_cast<std::size_t>(size);
  if (bytes->held.size() < wanted) {
    bytes->held.resize(wanted);
  }
  bytes->record = {.at = place(bytes->held.data()), .room = number(bytes->held.size())};
  return &bytes->record.at;
}

EMSCRIPTEN_KEEPALIVE void brevanta_bytes_close(brevanta_bytes* bytes) {
  delete bytes;
}

// The data file, from the first `size` bytes put in `bytes`, which it takes:
// `bytes` is empty afterwards. Gives the handle.
EMSCRIPTEN_KEEPALIVE brevanta_data_file* brevanta_data_file_open(brevanta_bytes* bytes,
                                                                 double size) {
  std::vector<std::uint8_t> taken = std::move(bytes->held);
  bytes->held = {};
  taken.resize(static_cast<std::size_t>(size));
  auto* data_file = new brevanta_data_file(std::move(taken));
  const web::data_file_handle& handle = data_file->handle;
  data_file_record& facts = data_file->facts;
  set_outcome(handle.check(), facts);
  facts.kind = index_of(handle.kind());
  const dol_layout& layout = handle.layout();
  facts.head = number(layout.head);
  facts.cartridge_area = number(layout.cartridge_area);
  facts.middle = number(layout.middle);
  facts.cartridge_record = number(layout.cartridge_record);
  facts.tail = number(layout.tail);
  facts.total = number(layout.total());
  return data_file;
}

// How each DOL of the data file ends before its ROM matters, and the DOLs' layout.
EMSCRIPTEN_KEEPALIVE const double* brevanta_data_file_facts(const brevanta_data_file* data_file) {
  return &data_file->facts.code;
}

// The data file's segments, deflated once for the zips of all its DOLs.
EMSCRIPTEN_KEEPALIVE const double* brevanta_data_file_segments(brevanta_data_file* data_file) {
  const segment_pieces& pieces = data_file->handle.segments();
  data_file->segments = {.head_at = place(pieces.head.data.data()),
                         .head_size = number(pieces.head.data.size()),
                         .middle_at = place(pieces.middle.data.data()),
                         .middle_size = number(pieces.middle.data.size()),
                         .tail_at = place(pieces.tail.data.data()),
                         .tail_size = number(pieces.tail.data.size())};
  return &data_file->segments.head_at;
}

EMSCRIPTEN_KEEPALIVE void brevanta_data_file_close(brevanta_data_file* data_file) {
  delete data_file;
}

// One DOL: of the first `rom_count` bytes put in `rom` (of a file of
// `rom_size` bytes), patched by the first `patch_count` of `patch` (none:
// null), made plain where it is a copier's dump unless `as_is`; handed over
// as views of its bytes, or with `deflated` as its own deflated pieces. A
// dump given in part is not made: the record says that it wants all of it.
EMSCRIPTEN_KEEPALIVE const double* brevanta_make(brevanta_data_file* data_file,
                                                 const brevanta_bytes* rom, double rom_count,
                                                 double rom_size, const brevanta_bytes* patch,
                                                 double patch_count, bool as_is, bool deflated,
                                                 bool facts, const brevanta_bytes* name,
                                                 double name_count) {
  const web::made_dol& made =
      data_file->handle.make({.bytes = rom->first(rom_count),
                              .size = static_cast<std::uint64_t>(rom_size),
                              .patch = patch_of(patch, patch_count),
                              .make_plain = !as_is,
                              .facts = facts,
                              .file_name = text_of(name, name_count)},
                             deflated ? web::handover::deflated : web::handover::views);
  made_record& record = data_file->made;
  record = {};
  record.wants_whole = made.wants_whole;
  set_outcome(made.outcome, record);
  set_patch(made.made_plain, made.patched, made.patch_refused, record);
  record.rom_size = number(made.rom_size);
  record.size = number(made.outcome.written);
  record.crc = made.crc;
  if (made.area != nullptr) {
    record.area_at = place(made.area->data.data());
    record.area_size = number(made.area->data.size());
    record.record_at = place(made.record->data.data());
    record.record_size = number(made.record->data.size());
  }
  std::vector<double>& views = data_file->views;
  views.clear();
  for (const web::view& view : made.views) {
    views.insert(views.end(),
                 {index_of(view.piece), index_of(view.source), place(view.bytes.data()),
                  number(view.size), static_cast<double>(view.value)});
  }
  record.views_at = place(views.data());
  record.view_count = number(made.views.size());
  if (made.facts) {
    brevanta_surveyor& surveyor = data_file->made_facts;
    surveyor.facts = {};
    set_patch(made.made_plain, made.patched, std::nullopt, surveyor.facts);
    tell(surveyor, *made.facts, made.rom_crc, made.rom_size, true);
    record.facts_at = place(&surveyor.facts.made_plain);
  }
  return &record.wants_whole;
}

EMSCRIPTEN_KEEPALIVE brevanta_surveyor* brevanta_surveyor_open() {
  return new brevanta_surveyor;
}

// What a ROM is, made ready as a DOL would get it (made plain unless
// `as_is`, patched): its header's facts, its checks, and what the steps did.
EMSCRIPTEN_KEEPALIVE const double* brevanta_survey(brevanta_surveyor* surveyor,
                                                   const brevanta_bytes* rom, double rom_count,
                                                   double rom_size, const brevanta_bytes* patch,
                                                   double patch_count, bool as_is,
                                                   const brevanta_bytes* name, double name_count) {
  const std::span<const std::uint8_t> bytes = rom->first(rom_count);
  const prepared_rom prepared =
      prepare_rom({{bytes.begin(), bytes.end()}, static_cast<std::uint64_t>(rom_size)},
                  {.make_plain = !as_is,
                   .patch = patch_of(patch, patch_count),
                   .file_name = text_of(name, name_count)});
  facts_record& record = surveyor->facts;
  record = {};
  set_patch(prepared.made_plain, prepared.patched, prepared.patch_refused, record);
  tell(*surveyor, prepared.facts, prepared.crc, prepared.size,
       bytes.size() == static_cast<std::size_t>(rom_size));
  return &record.made_plain;
}

EMSCRIPTEN_KEEPALIVE void brevanta_surveyor_close(brevanta_surveyor* surveyor) {
  delete surveyor;
}
}
