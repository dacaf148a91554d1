// The page's way into the tool: one run of the console program's own `run`,
// over files that the page has placed in the browser's in-memory file system.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/byte_stream.hpp"
#include "core/data_file.hpp"
#include "core/dol_image.hpp"
#include "core/dol_pieces.hpp"
#include "json_text.hpp"
#include "console/dialogue.hpp"
#include "intake/rom_header.hpp"
#include "intake/rom_pipeline.hpp"

namespace {

using brevanta::json::given;
using brevanta::json::number;
using brevanta::json::object;
namespace json = brevanta::json;

// The prompt takes one word, while a download may be named
// "Sonic the Hedgehog (USA, Europe).dol". Blanks travel as no-break spaces,
// which read alike and are no white space to the prompt, and turn back into
// blanks in the lines that the page shows.
constexpr std::string_view no_break_space = "\u00A0";

std::string as_one_word(std::string_view name) {
  std::string word;
  for (const char c : name) {
    word += brevanta::ends_typed_name(c) ? no_break_space : std::string_view(&c, 1);
  }
  return word;
}

std::string with_blanks(std::string text) {
  for (std::size_t at = 0; (at = text.find(no_break_space, at)) != std::string::npos; ++at) {
    text.replace(at, no_break_space.size(), " ");
  }
  return text;
}

std::string typed_name;
std::string console_text;
brevanta::dol_layout layout;
brevanta::segment_pieces segments;
brevanta::dol_own_pieces own;
bool own_pieces_made = false;

brevanta::piece_deflater& deflater() {
  static brevanta::piece_deflater one;
  return one;
}

// A text as its bytes, for those that may be in another encoding (Shift-JIS).
std::string byte_list(std::string_view text) {
  std::string out = "[";
  for (const char c : text) {
    out += (out.size() > 1 ? "," : "") + std::to_string(static_cast<unsigned char>(c));
  }
  return out + "]";
}

std::string piece_place(const brevanta::deflated_piece& piece) {
  return object({{"at", number(reinterpret_cast<std::uintptr_t>(piece.data.data()))},
                 {"size", number(piece.data.size())}});
}

using brevanta::rom_kind;
constexpr std::array<std::pair<rom_kind, std::string_view>, 4> kind_names = {
    {{rom_kind::no_header, "no header"},
     {rom_kind::cartridge, "cartridge"},
     {rom_kind::too_short, "too short"},
     {rom_kind::copier_header, "copier header"}}};

// A zipped ROM's deflated entry, inflated a chunk at a time through zlib (the
// page's script reads a stored one, and checks each one's CRC-32): the page
// copies each chunk of the entry into `input`, and takes what it unpacks
// to from `output` before the next step.
constexpr std::size_t unpack_block_size = 1024 * 1024;
struct entry_unpacker {
  z_stream stream{};
  bool ready = false;
  bool ended = false;
  bool bytes_after_end = false;  // the entry holds more than its stream
  std::vector<std::uint8_t> input, output;
} unpacker;

std::string facts_json(const brevanta::rom_facts& facts, std::uint32_t crc) {
  const brevanta::rom_regions& regions = facts.header.regions;
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  return object({
      {"kind", json::text(json::name_of(facts.kind, kind_names))},
      {"regions", object({{"japan", flag(regions.japan)},
                          {"americas", flag(regions.americas)},
                          {"europe", flag(regions.europe)},
                          {"asia", flag(regions.asia)}})},
      {"storedChecksum", number(facts.header.stored_checksum)},
      {"computedChecksum", number(facts.computed_checksum)},
      {"checksumMatches", flag(facts.checksum_matches())},
      {"crc", number(crc)},
      {"size", number(facts.size)},
      {"domesticName", byte_list(facts.header.domestic_name)},
      {"overseasName", byte_list(facts.header.overseas_name)},
      {"serial", byte_list(facts.header.serial)},
  });
}

// A dump made plain, by its layout; none: JSON's null.
std::string layout_name(brevanta::copier_layout layout) {
  return layout == brevanta::copier_layout::none
             ? "null"
             : json::text(layout == brevanta::copier_layout::headered ? "headered" : "interleaved");
}

using brevanta::patch_fault;
constexpr std::array<std::pair<patch_fault, std::string_view>, 7> patch_fault_names = {
    {{patch_fault::malformed, "malformed"},
     {patch_fault::not_a_patch, "not-a-patch"},
     {patch_fault::truncated, "truncated"},
     {patch_fault::too_large, "too-large"},
     {patch_fault::damaged, "damaged"},
     {patch_fault::wrong_rom, "wrong-rom"},
     {patch_fault::wrong_result, "wrong-result"}}};

std::string patch_problem_json(const std::optional<brevanta::patch_problem>& problem) {
  if (!problem) {
    return "null";
  }
  return object({{"fault", json::text(json::name_of(problem->fault, patch_fault_names))},
                 {"at", number(problem->at)},
                 {"expectedCrc", number(problem->expected_crc)},
                 {"actualCrc", number(problem->actual_crc)},
                 {"expectedSize", number(problem->expected_size)},
                 {"actualSize", number(problem->actual_size)}});
}

// A file of the in-memory file system, whole.
std::vector<std::uint8_t> read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0).read(reinterpret_cast<char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

}  // namespace

extern "C" {

// The lines that the page treats apart: the web page shows neither the
// banner nor the prompt, and asks for the data file where the hint would stand.
EMSCRIPTEN_KEEPALIVE const char* brevanta_lines() {
  return given(object({{"banner", json::text(brevanta::banner_line)},
                       {"prompt", json::text(brevanta::prompt_line)},
                       {"hint", json::text(brevanta::hint_line)}}));
}

// Runs the tool on the ROM at `rom_path` with `output_name` typed at the
// prompt, in the working directory that holds brevanta.bin. With `deflate`,
// the DOL's own pieces are deflated as the run writes them, its area holding
// `rom_length` bytes of the ROM. Gives { created, entry }: whether the DOL
// was created, and whether its pieces are whole; the run's lines are kept
// for brevanta_console_text.
EMSCRIPTEN_KEEPALIVE const char* brevanta_make_dol(const char* rom_path, const char* output_name,
                                                   bool deflate, double rom_length) {
  const std::vector<std::string> arguments = {"brevanta-dol", rom_path};
  typed_name = as_one_word(output_name);
  std::istringstream console_in(typed_name + "\n");
  std::ostringstream console;
  std::optional<brevanta::own_pieces_tee> tee;
  brevanta::console_facts facts_of_run;
  if (deflate) {
    tee.emplace(layout, static_cast<std::uint64_t>(rom_length), deflater(), own);
    facts_of_run.dol_tee = [&](std::span<const std::uint8_t> bytes) { tee->take(bytes); };
  }
  const int status = brevanta::run(arguments, console_in, console, facts_of_run);
  console_text = with_blanks(console.str());
  own_pieces_made = tee && tee->complete();
  return given(object({{"created", status == brevanta::exit_created ? "true" : "false"},
                       {"entry", own_pieces_made ? "true" : "false"}}));
}

// The name of the last run's DOL in the working directory, as it was typed at the prompt.
EMSCRIPTEN_KEEPALIVE const char* brevanta_output_name() {
  return typed_name.c_str();
}

// The lines of the last run, each ended by a line break.
EMSCRIPTEN_KEEPALIVE const char* brevanta_console_text() {
  return console_text.c_str();
}

// Reads the data file in the working directory: its header for the layout
// (all segments empty when it has none), and its segments, deflated once for
// the zip entries of all its DOLs. Gives the sizes of the DOL's pieces.
EMSCRIPTEN_KEEPALIVE const char* brevanta_read_data_file() {
  brevanta::input_stream data_file = brevanta::input_stream::open(brevanta::data_file_name);
  const brevanta::data_file_header header = brevanta::read_data_file_header(data_file).header;
  layout = brevanta::dol_layout_of(header);
  // A segment cut short leaves its piece short: no DOL of this data file is complete.
  brevanta::deflate_segments(data_file, header, deflater(), segments);
  return given(object({{"head", number(layout.head)},
                       {"area", number(layout.cartridge_area)},
                       {"middle", number(layout.middle)},
                       {"record", number(layout.cartridge_record)},
                       {"tail", number(layout.tail)},
                       {"total", number(layout.total())}}));
}

// Where the segments' deflated pieces are in memory, and their sizes.
EMSCRIPTEN_KEEPALIVE const char* brevanta_segments() {
  return given(object({{"head", piece_place(segments.head)},
                       {"middle", piece_place(segments.middle)},
                       {"tail", piece_place(segments.tail)}}));
}

// The last DOL as a zip entry takes it: its CRC-32 and size, and where its
// own deflated pieces are.
EMSCRIPTEN_KEEPALIVE const char* brevanta_entry() {
  return given(object({{"crc", number(brevanta::dol_crc(segments, own))},
                       {"size", number(layout.total())},
                       {"area", piece_place(own.cartridge_area)},
                       {"record", piece_place(own.cartridge_record)}}));
}

// The first bytes of a ROM file, copied in by the page to ask whether it is
// a copier's dump: then the run needs all of it, to make it plain.
std::array<std::uint8_t, brevanta::copier_examined_size> dump_start;

EMSCRIPTEN_KEEPALIVE std::uint8_t* brevanta_dump_start() {
  return dump_start.data();
}

EMSCRIPTEN_KEEPALIVE int brevanta_dump_start_size() {
  return static_cast<int>(dump_start.size());
}

// Whether a file of `size` bytes, whose first `count` bytes are in
// dump_start, is a copier's dump (of a size that can be made plain).
EMSCRIPTEN_KEEPALIVE bool brevanta_is_dump(int count, double size) {
  const auto whole_size = static_cast<std::uint64_t>(size);
  return whole_size <= brevanta::largest_kept_size &&
         brevanta::copier_layout_of(std::span(dump_start).first(static_cast<std::size_t>(count)),
                                    whole_size) != brevanta::copier_layout::none;
}

// Readies the ROM at `rom_path` (its first bytes, of a file of `whole_size`)
// for the run as the page's steps say: a copier's dump made plain (with
// `make_plain`), then patched by the patch at `patch_path` (none: ""); the
// file is rewritten when a step changed it. Gives { madePlain, patched,
// patchProblem, size } and, with `surveyed`, the facts of what the run gets.
// (A ROM that is neither patched nor a dump is not asked about for a run.)
EMSCRIPTEN_KEEPALIVE const char* brevanta_prepare(const char* rom_path, double whole_size,
                                                  const char* patch_path, bool make_plain,
                                                  bool surveyed) {
  const std::string_view patch_name = patch_path;
  brevanta::rom_file file{read_whole(rom_path), static_cast<std::uint64_t>(whole_size)};
  const std::vector<std::uint8_t> patch =
      patch_name.empty() ? std::vector<std::uint8_t>{} : read_whole(patch_path);
  brevanta::rom_choices choices{.make_plain = make_plain};
  if (!patch_name.empty()) {
    choices.patch = std::span<const std::uint8_t>(patch);
  }
  const brevanta::prepared_rom prepared = brevanta::prepare_rom(std::move(file), choices);
  if (prepared.made_plain != brevanta::copier_layout::none || prepared.patched) {
    std::ofstream(rom_path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(prepared.rom.data()),
               static_cast<std::streamsize>(prepared.rom.size()));
  }
  return given(object({{"madePlain", layout_name(prepared.made_plain)},
                       {"patched", prepared.patched ? "true" : "false"},
                       {"patchProblem", patch_problem_json(prepared.patch_refused)},
                       {"size", number(prepared.size)},
                       {"facts", surveyed ? facts_json(prepared.facts, prepared.crc) : "null"}}));
}

// Begins inflating an entry; gives where the page puts
// each chunk of it ("input", of "inputSize" bytes at most) and where it
// takes what that unpacks to ("output").
EMSCRIPTEN_KEEPALIVE const char* brevanta_unpack_begin() {
  entry_unpacker& u = unpacker;
  u.input.resize(unpack_block_size);
  u.output.resize(unpack_block_size);
  if (!u.ready) {
    u.ready = inflateInit2(&u.stream, -MAX_WBITS) == Z_OK;  // raw deflate, as zips hold it
  }
  inflateReset(&u.stream);
  u.ended = false;
  u.bytes_after_end = false;
  u.stream.avail_in = 0;
  const auto place = [](const std::vector<std::uint8_t>& block) {
    return number(reinterpret_cast<std::uintptr_t>(block.data()));
  };
  return given(object({{"input", place(u.input)},
                       {"inputSize", number(unpack_block_size)},
                       {"output", place(u.output)}}));
}

// Takes the first `count` bytes of the input block as the entry's next chunk.
EMSCRIPTEN_KEEPALIVE void brevanta_unpack_input(int count) {
  unpacker.stream.next_in = unpacker.input.data();
  unpacker.stream.avail_in = static_cast<uInt>(count);
}

// Unpacks the chunk into the output block until it is full or the chunk is
// used up: gives how many bytes it holds (fewer than a block: the chunk is
// used up), or -1 for a stream that zlib cannot inflate or that bytes follow.
EMSCRIPTEN_KEEPALIVE double brevanta_unpack_step() {
  entry_unpacker& u = unpacker;
  z_stream& stream = u.stream;
  if (u.ended) {
    u.bytes_after_end = stream.avail_in > 0;
    return u.bytes_after_end ? -1 : 0;
  }
  if (!u.ready) {
    return -1;
  }
  stream.next_out = u.output.data();
  stream.avail_out = static_cast<uInt>(u.output.size());
  const int status = inflate(&stream, Z_NO_FLUSH);
  if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
    return -1;
  }
  u.ended = status == Z_STREAM_END;
  if (u.ended && stream.avail_in > 0) {
    u.bytes_after_end = true;
    return -1;
  }
  return static_cast<double>(u.output.size() - stream.avail_out);
}

// Whether the entry's deflate stream has ended.
EMSCRIPTEN_KEEPALIVE bool brevanta_unpack_ended() {
  return unpacker.ended;
}

// Whether the step failed because bytes follow the stream's end.
EMSCRIPTEN_KEEPALIVE bool brevanta_unpack_bytes_after_end() {
  return unpacker.bytes_after_end;
}

// zlib's words for why the stream could not be inflated.
EMSCRIPTEN_KEEPALIVE const char* brevanta_unpack_problem() {
  return unpacker.stream.msg != nullptr ? unpacker.stream.msg : "invalid deflate data";
}
}
