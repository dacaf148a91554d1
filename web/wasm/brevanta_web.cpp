// The page's way into the tool: one run of the console program's own `run`,
// over files that the page has placed in the browser's in-memory file system.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.hpp"
#include "data_file.hpp"
#include "dol_image.hpp"
#include "dol_pieces.hpp"
#include "main.hpp"
#include "rom_header.hpp"

namespace {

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

brevanta::piece_deflater& deflater() {
  static brevanta::piece_deflater one;
  return one;
}

// What a ROM is, fed a block at a time: the page copies each block into
// `survey_block`, which is made once.
constexpr std::size_t survey_block_size = 1024 * 1024;
std::vector<std::uint8_t> survey_block;
brevanta::rom_survey survey;
uLong survey_crc = 0;
brevanta::rom_facts facts;

const std::string& survey_text(int which) {
  const std::string* texts[] = {&facts.header.domestic_name, &facts.header.overseas_name,
                                &facts.header.serial};
  return *texts[which];
}

const brevanta::deflated_piece& deflated(int piece) {
  const brevanta::deflated_piece* pieces[] = {&segments.head, &own.cartridge_area, &segments.middle,
                                              &own.cartridge_record, &segments.tail};
  return *pieces[piece];
}

}  // namespace

extern "C" {

// Runs the tool on the ROM at `rom_path` with `output_name` typed at the
// prompt, in the working directory that holds brevanta.bin; gives the exit
// status, and keeps what the run printed for brevanta_console_text.
EMSCRIPTEN_KEEPALIVE int brevanta_make_dol(const char* rom_path, const char* output_name) {
  const std::vector<std::string> arguments = {"brevanta-dol", rom_path};
  typed_name = as_one_word(output_name);
  std::istringstream console_in(typed_name + "\n");
  std::ostringstream console;
  const int status = brevanta::run(arguments, console_in, console);
  console_text = with_blanks(console.str());
  return status;
}

// The name of the last run's DOL in the working directory, as it was typed at the prompt.
EMSCRIPTEN_KEEPALIVE const char* brevanta_output_name() {
  return typed_name.c_str();
}

// The lines of the last run, each ended by a line break.
EMSCRIPTEN_KEEPALIVE const char* brevanta_console_text() {
  return console_text.c_str();
}

// The lines that the page treats apart: 0 the banner, 1 the prompt, 2 the hint.
EMSCRIPTEN_KEEPALIVE const char* brevanta_line(int which) {
  constexpr std::string_view lines[] = {brevanta::banner_line, brevanta::prompt_line,
                                        brevanta::hint_line};
  return lines[which].data();
}

// Reads the data file in the working directory: its header for the layout
// (all segments empty when it has none), and its segments, deflated once for
// the zip entries of all its DOLs. Gives the DOL's total size.
EMSCRIPTEN_KEEPALIVE double brevanta_read_data_file() {
  brevanta::input_stream data_file = brevanta::input_stream::open(brevanta::data_file_name);
  const brevanta::data_file_header header = brevanta::read_data_file_header(data_file).header;
  layout = brevanta::dol_layout_of(header);
  // A segment cut short leaves its piece short: no DOL of this data file is complete.
  brevanta::deflate_segments(data_file, header, deflater(), segments);
  return static_cast<double>(layout.total());
}

// The size of each piece of every complete DOL that the data file makes, in
// the order they are written: head, cartridge area, middle, record, tail.
EMSCRIPTEN_KEEPALIVE double brevanta_dol_piece(int piece) {
  const std::uint64_t sizes[] = {layout.head, layout.cartridge_area, layout.middle,
                                 layout.cartridge_record, layout.tail};
  return static_cast<double>(sizes[piece]);
}

// Deflates the cartridge area and record of the last run's DOL, whose area
// holds `rom_length` bytes of its ROM; false when it could not be read whole.
EMSCRIPTEN_KEEPALIVE bool brevanta_deflate_dol(double rom_length) {
  brevanta::input_stream dol = brevanta::input_stream::open(typed_name);
  return brevanta::deflate_own_pieces(dol, layout, static_cast<std::uint64_t>(rom_length),
                                      deflater(), own) == brevanta::transfer::complete;
}

// Each piece of the last DOL's zip entry, deflated, by the index of brevanta_dol_piece.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* brevanta_piece_data(int piece) {
  return deflated(piece).data.data();
}

EMSCRIPTEN_KEEPALIVE double brevanta_piece_size(int piece) {
  return static_cast<double>(deflated(piece).data.size());
}

// The CRC-32 of the whole of the last DOL.
EMSCRIPTEN_KEEPALIVE double brevanta_entry_crc() {
  return brevanta::dol_crc(segments, own);
}

// Begins telling what a ROM is; gives the block of brevanta_survey_block_size
// bytes that each piece of it is copied into, from its first byte on.
EMSCRIPTEN_KEEPALIVE std::uint8_t* brevanta_survey_begin() {
  survey_block.resize(survey_block_size);
  survey = {};
  // An empty ROM is fed nothing: what it is must not be the last ROM's.
  facts = survey.facts();
  survey_crc = crc32(0, nullptr, 0);
  return survey_block.data();
}

EMSCRIPTEN_KEEPALIVE int brevanta_survey_block_size() {
  return static_cast<int>(survey_block_size);
}

// Takes the first `count` bytes of the block as the ROM's next piece.
EMSCRIPTEN_KEEPALIVE void brevanta_survey_add(int count) {
  const std::span<const std::uint8_t> piece(survey_block.data(), static_cast<std::size_t>(count));
  survey.add(piece);
  survey_crc = crc32(survey_crc, piece.data(), static_cast<uInt>(piece.size()));
  facts = survey.facts();
}

// What the ROM fed so far is: 0 its kind (brevanta::rom_kind), 1 its regions
// (1 Japan, 2 Americas, 4 Europe, 8 Asia), 2 the header's checksum, 3 the
// checksum the ROM sums to, 4 whether they match, 5 its CRC-32, 6 its size.
EMSCRIPTEN_KEEPALIVE double brevanta_survey_number(int which) {
  const brevanta::rom_regions& regions = facts.header.regions;
  const double values[] = {static_cast<double>(facts.kind),
                           (regions.japan ? 1.0 : 0) + (regions.americas ? 2 : 0) +
                               (regions.europe ? 4 : 0) + (regions.asia ? 8 : 0),
                           static_cast<double>(facts.header.stored_checksum),
                           static_cast<double>(facts.computed_checksum),
                           facts.checksum_matches() ? 1.0 : 0,
                           static_cast<double>(survey_crc),
                           static_cast<double>(facts.size)};
  return values[which];
}

// The header's texts as its bytes (the domestic name may be Shift-JIS): 0
// the domestic name, 1 the overseas name, 2 the serial.
EMSCRIPTEN_KEEPALIVE const char* brevanta_survey_text(int which) {
  return survey_text(which).data();
}

EMSCRIPTEN_KEEPALIVE int brevanta_survey_text_size(int which) {
  return static_cast<int>(survey_text(which).size());
}
}
