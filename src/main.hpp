// The run of the tool, from the banner line to the exit status.
#pragma once

#include <iosfwd>
#include <span>
#include <string>

namespace brevanta {

inline constexpr int exit_created = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// `arguments` holds the program's name first, as the command line gives it.
// Every console line goes to `console`; the output name is read from `console_in`.
int run(std::span<const std::string> arguments, std::istream& console_in, std::ostream& console);

}  // namespace brevanta
