// The console's dialogue: the run of the tool from the banner line to the
// exit status, every line it prints, and the name it reads at the prompt.
#pragma once

#include <functional>
#include <iosfwd>
#include <span>
#include <string>

#include "platform/platform.hpp"

namespace brevanta {

inline constexpr int exit_created = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// What the entry point tells the run of its console, besides the two streams.
struct console_facts {
  // The files that the standard streams are: the output DOL may be none of
  // them, since the run's own lines or the name come through them.
  platform::standard_files files;
  // Set when the console window is this run's alone and closes as it ends:
  // the run then ends with a line that asks for Enter, and this wait for it.
  std::function<void()> wait_for_enter;
};

// `arguments` holds the program's name first, as the command line gives it.
// Every console line goes to `console`; the output name is read from `console_in`.
int run(std::span<const std::string> arguments, std::istream& console_in, std::ostream& console,
        const console_facts& facts = {});

}  // namespace brevanta
