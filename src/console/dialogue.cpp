// Drives the run and owns every line that the tool prints.
#include "console/dialogue.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <istream>
#include <new>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "console/byte_stream.hpp"
#include "console/intake_lines.hpp"
#include "console/shown_name.hpp"
#include "core/data_file.hpp"
#include "core/dol_image.hpp"
#include "core/dol_maker.hpp"
#include "intake/rom_intake.hpp"
#include "platform/platform.hpp"

namespace brevanta {

namespace {

constexpr std::string_view banner_line = "Brevanta for Gamecube DOL creator";
constexpr std::string_view prompt_line =
    "Enter a filename for the output DOL: (Example: brevanta.dol)";
constexpr std::string_view hint_line = "Run this from the command prompt!";
constexpr std::string_view usage_line =
    "No arguments provided. Please pass the filename of a Genesis/Megadrive ROM.";
constexpr std::string_view first_error_line =
    "There was an error in the data file. The DOL can not be created.";
constexpr std::string_view second_error_line =
    "There was an error in the data file! Attempt to create the DOL has failed.";
constexpr std::string_view no_name_line = "No name was entered for the output DOL.";
constexpr std::string_view replaces_input_line =
    "The output DOL can not replace the ROM file or brevanta.bin.";
constexpr std::string_view replaces_input_stream_line =
    "The output DOL can not replace the file that its name is read from.";
constexpr std::string_view replaces_output_stream_line =
    "The output DOL can not replace the file that the console lines go to.";
constexpr std::string_view replaces_error_stream_line =
    "The output DOL can not replace the file that standard error goes to.";
constexpr std::string_view lines_into_input_line =
    "The console lines can not go to the ROM file or brevanta.bin.";
constexpr std::string_view errors_into_input_line =
    "Standard error can not go to the ROM file or brevanta.bin.";
constexpr std::string_view press_enter_line = "Press Enter to close this window.";
// After the usage line, in a window of the run's own: a double-click, most likely.
constexpr std::string_view drag_line = "To make a DOL, drag a ROM file onto brevanta-dol.exe.";
constexpr std::string_view empty_file_reason = "Is an empty file";
constexpr std::string_view control_character_reason = "The name holds a control character";
// How many bytes of a name too long to be held are shown, before an ellipsis.
constexpr std::size_t shown_name_start = 60;
constexpr std::string_view ellipsis = "\xE2\x80\xA6";  // U+2026 in UTF-8

void print_line(std::ostream& console, std::string_view text) {
  console << text << '\n' << std::flush;
}

// The version bytes are shown as signed 8-bit numbers.
std::string version_number(std::uint8_t byte) {
  return std::to_string(static_cast<int>(static_cast<std::int8_t>(byte)));
}

void print_version_line(std::ostream& console, const data_file_header& header) {
  print_line(console, "Brevanta version " + version_number(header.emulator_major) + "." +
                          version_number(header.emulator_minor) + " - " + "Gamecube version " +
                          version_number(header.port_major) + "." +
                          version_number(header.port_minor));
}

std::string with_reason(std::string_view what, int error) {
  return std::string(what) + ": " + platform::error_text(error);
}

// The C locale's white space ends the name typed at the prompt.
bool ends_typed_name(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class name_read { read, none, too_long };

// Reads the word typed at the prompt into `name`, holding at most `longest`
// bytes: a longer word is read no further, so that no input can fill the
// memory. The blank that ends the word stays unread.
name_read read_name(std::istream& typed, std::size_t longest, std::string& name) {
  using traits = std::streambuf::traits_type;
  std::streambuf& input = *typed.rdbuf();
  const auto is_blank = [](std::streambuf::int_type c) {
    return ends_typed_name(traits::to_char_type(c));
  };
  std::streambuf::int_type c = input.sgetc();
  while (c != traits::eof() && is_blank(c)) {
    c = input.snextc();
  }
  if (c == traits::eof()) {
    return name_read::none;
  }
  name.clear();
  for (; c != traits::eof() && !is_blank(c); c = input.snextc()) {
    if (name.size() == longest) {
      return name_read::too_long;
    }
    name += traits::to_char_type(c);
  }
  return name_read::read;
}

// The first characters of a name, without cutting a UTF-8 character in two.
std::string start_of(const std::string& name) {
  std::size_t end = std::min(name.size(), shown_name_start);
  while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
    --end;
  }
  return shown(name.substr(0, end)) + std::string(ellipsis);
}

struct run_files {
  input_stream rom;
  input_stream data_file;
  output_stream dol;

  // False when the DOL's last bytes could not be written out.
  bool close() {
    data_file.close();
    rom.close();
    return dol.close();
  }

  // Closes every file; a DOL not given its name is removed.
  void end() {
    close();
    dol.discard();
  }
};

// How the run ends: the last line it prints and the status scripts see.
struct run_end {
  std::string last_line;
  int status;
};

run_end failed(std::string line) {
  return {std::move(line), exit_failed};
}

struct stream_line {
  const std::optional<platform::file_identity>& stream;
  std::string_view line;
};

// The line of the first of `streams` that is `file`; empty when none is.
std::string_view line_of_stream(const std::optional<platform::file_identity>& file,
                                std::initializer_list<stream_line> streams) {
  for (const auto& [stream, line] : streams) {
    if (file && stream && platform::same_file(*stream, *file)) {
      return line;
    }
  }
  return {};
}

// The line that refuses an output DOL which one of the standard streams
// is; empty when it is none of them.
std::string_view replaced_stream_line(const output_stream& dol,
                                      const platform::standard_files& streams) {
  return line_of_stream(identity_of(dol), {{streams.input, replaces_input_stream_line},
                                           {streams.output, replaces_output_stream_line},
                                           {streams.error, replaces_error_stream_line}});
}

// The line that refuses a ROM or data file that the console lines or
// standard error go into: they would be read back into the DOL. Empty when
// neither does.
std::string_view input_stream_line(const run_files& files,
                                   const platform::standard_files& streams) {
  for (const input_stream* input : {&files.rom, &files.data_file}) {
    const std::string_view line = line_of_stream(
        identity_of(*input),
        {{streams.output, lines_into_input_line}, {streams.error, errors_into_input_line}});
    if (!line.empty()) {
      return line;
    }
  }
  return {};
}

// The last line of a DOL whose making stopped.
std::string last_line_of(const dol_outcome& outcome, const std::string& rom_shown,
                         const std::string& name_shown) {
  switch (outcome.code) {
    case dol_outcome_code::rom_unreadable:
      return with_reason("Could not read the ROM file " + rom_shown, outcome.error);
    case dol_outcome_code::data_file_unreadable:
      return with_reason(std::string("Could not read the data file ") + data_file_name,
                         outcome.error);
    case dol_outcome_code::dol_unwritable:
      return with_reason("Could not write " + name_shown, outcome.error);
    case dol_outcome_code::data_file_ended_in_header:
    case dol_outcome_code::data_file_ended_in_head:
      return std::string(first_error_line);
    default:
      return std::string(second_error_line);
  }
}

// The start of the line for a folder in which no file may be made.
std::string cannot_create_in(const std::string& folder) {
  return folder.empty() ? std::string("Could not create a file in the working directory")
                        : "Could not create a file in the folder " + shown(folder);
}

// Everything after the argument test; returns how the run ends.
run_end build_dol(const std::string& rom_name, run_files& files, std::istream& console_in,
                  std::ostream& console, const console_facts& facts) {
  const std::string rom_shown = shown(rom_name);
  files.rom = input_stream::open(rom_name);
  if (!files.rom.is_open()) {
    return failed(with_reason("Could not open the ROM file " + rom_shown, files.rom.error()));
  }
  // A ROM that gives no byte at all, such as a folder, is told before any file is touched.
  byte_source rom = source_of(files.rom);
  const dol_outcome rom_check = check_rom(rom);
  if (rom_check.code == dol_outcome_code::rom_unreadable) {
    return failed(with_reason("Could not read the ROM file " + rom_shown, rom_check.error));
  }

  const std::string data_file_label = std::string("the data file ") + data_file_name;
  files.data_file = input_stream::open(data_file_name);
  // A missing or empty data file means the tool was started outside its folder.
  if (!files.data_file.is_open()) {
    if (files.data_file.error() == ENOENT) {
      return failed(std::string(hint_line));
    }
    return failed(with_reason("Could not open " + data_file_label, files.data_file.error()));
  }
  byte_source data_file = source_of(files.data_file);
  if (const dol_outcome check = check_data_file(data_file); check.code != dol_outcome_code::made) {
    if (check.code == dol_outcome_code::data_file_empty) {
      return failed(std::string(hint_line));
    }
    return failed(with_reason("Could not read " + data_file_label, check.error));
  }
  if (const std::string_view line = input_stream_line(files, facts.files); !line.empty()) {
    return failed(std::string(line));
  }
  // An empty ROM (a failed download, a wrong file) would give a DOL of filler
  // alone. Told after the lines above, which say why a ROM may be empty.
  if (rom_check.code == dol_outcome_code::rom_empty) {
    return failed("Could not read the ROM file " + rom_shown + ": " +
                  std::string(empty_file_reason));
  }

  // The ROM itself: an archive's one ROM unpacked, a copier's dump made
  // plain; anything else is read from the file as it is.
  rom_intake intake;
  if (const std::optional<archive_source> file = random_access_of(files.rom)) {
    intake = take_rom(*file, rom_name);
  }
  if (const std::string reason = intake_reason(intake); !reason.empty()) {
    return failed("Could not read the ROM file " + rom_shown + ": " + reason);
  }
  if (intake.made_plain != copier_layout::none) {
    print_line(console, made_plain_line(intake.made_plain,
                                        intake.entry_name.empty()
                                            ? rom_shown
                                            : shown(intake.entry_name) + " in " + rom_shown));
  }
  byte_source unpacked = memory_source(intake.rom);
  byte_source& rom_bytes = intake.code == rom_intake_code::taken ? unpacked : rom;

  print_line(console, prompt_line);
  std::string output_name;
  switch (read_name(console_in, platform::longest_name, output_name)) {
    case name_read::none:
      return failed(std::string(no_name_line));
    case name_read::too_long:
      return failed(with_reason("Could not create " + start_of(output_name), ENAMETOOLONG));
    case name_read::read:
      break;
  }
  const std::string name_shown = shown(output_name);
  const std::string cannot_create = "Could not create " + name_shown;
  if (holds_control_character(output_name)) {
    return failed(cannot_create + ": " + std::string(control_character_reason));
  }
  // Nothing is written before the file that has the name now, if any, shows
  // that it is no input and none of the standard streams: a name, a link or
  // a drive letter can hide which file it is.
  files.dol = output_stream::open_whole(output_name);
  if (files.dol.error() != 0) {
    return failed(with_reason(cannot_create, files.dol.error()));
  }
  if (is_same_file(files.rom, files.dol) || is_same_file(files.data_file, files.dol)) {
    return failed(std::string(replaces_input_line));
  }
  if (const std::string_view line = replaced_stream_line(files.dol, facts.files); !line.empty()) {
    return failed(std::string(line));
  }
  if (!files.dol.begin("Interrupted: " + name_shown + " was not created.")) {
    return failed(with_reason(
        files.dol.folder_refused() ? cannot_create_in(files.dol.folder()) : cannot_create,
        files.dol.error()));
  }

  const dol_outcome header = read_header(data_file);
  if (header.code == dol_outcome_code::made) {
    print_version_line(console, header.header);
  }
  dol_sink dol = sink_of(files.dol);
  dol_outcome outcome = header.code == dol_outcome_code::made
                            ? write_dol(header.header, data_file, rom_bytes, dol)
                            : header;
  if (outcome.rom_larger_than_area) {
    print_line(console, "Warning: the ROM is larger than 4 MiB; only its first " +
                            std::to_string(cartridge_area_size) + " bytes are used.");
  }
  if (outcome.code == dol_outcome_code::made && !files.close()) {
    outcome = {.code = dol_outcome_code::dol_unwritable, .error = files.dol.error()};
  }
  if (outcome.code != dol_outcome_code::made) {
    return failed(last_line_of(outcome, rom_shown, name_shown));
  }
  if (!files.dol.give_name()) {
    // Under its name, but its folder could not be put on the disk.
    return failed(with_reason(
        files.dol.has_name() ? "Could not write " + name_shown : cannot_create, files.dol.error()));
  }
  return {name_shown + " has been created successfully.", exit_created};
}

}  // namespace

int run(std::span<const std::string> arguments, std::istream& console_in, std::ostream& console,
        const console_facts& facts) {
  print_line(console, banner_line);
  int status = exit_usage;
  if (arguments.size() < 2) {
    print_line(console, usage_line);
    if (facts.wait_for_enter) {
      print_line(console, drag_line);
    }
  } else {
    run_files files;
    run_end end{"", exit_failed};
    try {
      end = build_dol(arguments[1], files, console_in, console, facts);
    } catch (const std::bad_alloc&) {
      // Ended like any failure: the file of the run's own goes, and the
      // streams' buffers with it, so that the line can be made.
      files.end();
      files = run_files{};
      end = failed(with_reason("Could not create the DOL", ENOMEM));
    }
    // The last line comes once the files are closed, so that a DOL is on
    // disk under its name, and a file of the run's own is gone.
    files.end();
    print_line(console, end.last_line);
    status = end.status;
  }
  // A script that reads no line can still tell that some were lost (a full
  // disk): the DOL, made whole, is kept all the same.
  if (!console && status == exit_created) {
    status = exit_failed;
  }
  // A window that closes with the run would take the last line with it unread.
  if (facts.wait_for_enter) {
    print_line(console, press_enter_line);
    facts.wait_for_enter();
  }
  return status;
}

}  // namespace brevanta
