// The page's way into the tool: one run of the console program's own `run`,
// over files that the page has placed in the browser's in-memory file system.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.hpp"
#include "data_file.hpp"
#include "dol_image.hpp"
#include "main.hpp"

namespace {

// The prompt takes one word, while a download may be named
// "Sonic the Hedgehog (USA, Europe).dol". Blanks travel as no-break spaces,
// which read alike and are no white space to the prompt, and turn back into
// blanks in the lines that the page shows.
constexpr std::string_view no_break_space = "\u00A0";

// White space as the prompt reads it: the classic locale's.
bool is_blank(char c) {
  return std::isspace(c, std::locale::classic());
}

std::string as_one_word(std::string_view name) {
  std::string word;
  for (const char c : name) {
    word += is_blank(c) ? no_break_space : std::string_view(&c, 1);
  }
  return word;
}

std::string with_blanks(std::string text) {
  for (std::size_t at = 0; (at = text.find(no_break_space, at)) != std::string::npos; ++at) {
    text.replace(at, no_break_space.size(), " ");
  }
  return text;
}

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char hex[] = "0123456789abcdef";
      quoted += "\\u00";
      quoted += hex[(c >> 4) & 0xF];
      quoted += hex[c & 0xF];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The layout of the DOLs that the data file in the working directory makes;
// all segments empty when it has no header.
brevanta::dol_layout data_file_layout() {
  brevanta::input_stream data_file = brevanta::input_stream::open(brevanta::data_file_name);
  return brevanta::dol_layout_of(brevanta::read_data_file_header(data_file).header);
}

std::string layout_json(const brevanta::dol_layout& layout, std::uintmax_t rom_in_area) {
  return "{\"head\":" + std::to_string(layout.head) +
         ",\"area\":" + std::to_string(layout.cartridge_area) +
         ",\"rom\":" + std::to_string(rom_in_area) +
         ",\"middle\":" + std::to_string(layout.middle) +
         ",\"record\":" + std::to_string(layout.cartridge_record) +
         ",\"tail\":" + std::to_string(layout.tail) +
         ",\"total\":" + std::to_string(layout.total()) + "}";
}

// The sizes of the DOL's five pieces, and how much of the cartridge area the ROM fills.
std::string layout_of(const std::string& rom_path) {
  const brevanta::dol_layout layout = data_file_layout();
  std::error_code error;
  const std::uintmax_t rom_size = std::filesystem::file_size(rom_path, error);
  return layout_json(layout, std::min<std::uintmax_t>(error ? 0 : rom_size, layout.cartridge_area));
}

std::string last_result;

}  // namespace

// The layout of every complete DOL made with the data file in the working
// directory (no ROM in it yet), so that the page can hold room for the DOLs
// and size their zip before the first run.
extern "C" EMSCRIPTEN_KEEPALIVE const char* brevanta_dol_layout() {
  last_result = layout_json(data_file_layout(), 0);
  return last_result.c_str();
}

// Runs the tool on the ROM at `rom_path` with `output_name` typed at the
// prompt, in the working directory that holds brevanta.bin. Gives JSON: the
// exit status, the lines a person needs, whether the data file must be asked
// for, the DOL's file, and its layout once it is complete.
extern "C" EMSCRIPTEN_KEEPALIVE const char* brevanta_make_dol(const char* rom_path,
                                                              const char* output_name) {
  const std::string typed = as_one_word(output_name);
  const std::vector<std::string> arguments = {"brevanta-dol", rom_path};
  std::istringstream console_in(typed + "\n");
  std::ostringstream console;
  const int status = brevanta::run(arguments, console_in, console);

  std::vector<std::string> lines;
  std::istringstream printed(console.str());
  for (std::string line; std::getline(printed, line);) {
    if (line != brevanta::banner_line && line != brevanta::prompt_line) {
      lines.push_back(with_blanks(line));
    }
  }
  const bool ask_for_data_file = !lines.empty() && lines.back() == brevanta::hint_line;

  last_result = "{\"status\":" + std::to_string(status) +
                ",\"askForDataFile\":" + (ask_for_data_file ? "true" : "false") +
                ",\"dol\":" + json_string(typed) + ",\"lines\":[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    last_result += (i == 0 ? "" : ",") + json_string(lines[i]);
  }
  last_result += "],\"layout\":";
  last_result += status == brevanta::exit_created ? layout_of(rom_path) : "null";
  last_result += "}";
  return last_result.c_str();
}
