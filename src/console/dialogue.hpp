// The run of the tool, from the banner line to the exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace brevanta {

inline constexpr int exit_created = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// The lines that a front-end other than the console treats apart: the web
// page shows neither the banner nor the prompt, and asks for the data file
// where the hint would stand.
inline constexpr std::string_view banner_line = "Brevanta for Gamecube DOL creator";
inline constexpr std::string_view prompt_line =
    "Enter a filename for the output DOL: (Example: brevanta.dol)";
inline constexpr std::string_view hint_line = "Run this from the command prompt!";

// What the entry point tells the run of its console, besides the two streams.
struct console_facts {
  // The files that the standard streams are: the output DOL may be none of
  // them, since the run's own lines or the name come through them.
  platform::standard_files files;
  // Set when the console window is this run's alone and closes as it ends:
  // the run then ends with a line that asks for Enter, and this wait for it.
  std::function<void()> wait_for_enter;
  // When set, takes the DOL's bytes as they are written, from its first on.
  std::function<void(std::span<const std::uint8_t>)> dol_tee;
};

// Whether `c` ends the name typed at the prompt: the C locale's white space.
bool ends_typed_name(char c);

// `arguments` holds the program's name first, as the command line gives it.
// Every console line goes to `console`; the output name is read from `console_in`.
int run(std::span<const std::string> arguments, std::istream& console_in, std::ostream& console,
        const console_facts& facts = {});

}  // namespace brevanta
