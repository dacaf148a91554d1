// The console's words for what the intake found in the file named as the
// ROM: why it gives no ROM, and the line that says a dump was made plain.
#pragma once

#include <string>

#include "intake/rom_header.hpp"
#include "intake/rom_intake.hpp"

namespace brevanta {

// The reason that the file named gives no ROM to make a DOL of; empty when it gives one.
std::string intake_reason(const rom_intake& intake);

// The line that says a copier's dump was made plain; `dump` names it, as shown.
std::string made_plain_line(copier_layout layout, const std::string& dump);

}  // namespace brevanta
