// Names as the console lines show them: no name moves the cursor, changes
// colours or hides what follows it.
#pragma once

#include <string>
#include <string_view>

namespace brevanta {

// Whether `name` holds a control character that a terminal acts on: C0
// (below 0x20), DEL, or C1 (U+0080 to U+009F), in UTF-8 or as a lone byte
// 0x80 to 0x9F that is part of no UTF-8 character.
bool holds_control_character(std::string_view name);

// `name` with each byte of such a character as \xHH; every other byte as it is.
std::string shown(std::string_view name);

}  // namespace brevanta
