#include "console/shown_name.hpp"

#include <cstddef>

namespace brevanta {

namespace {

// The length of the UTF-8 character that `text` starts with; 0 when it
// starts with no valid one.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF5 ? 3 + (lead >= 0xF0)
                                           : 0;
  if (length == 0 || length > text.size()) {
    return 0;
  }
  for (std::size_t at = 1; at < length; ++at) {
    if ((byte(at) & 0xC0) != 0x80) {
      return 0;
    }
  }
  // No overlong form, surrogate or value past U+10FFFF.
  const unsigned char second = length > 1 ? byte(1) : 0;
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  return length;
}

// Calls `each` with every piece of `name`, a character or a byte that is no
// UTF-8, and whether it is a control character.
template <typename Each>
void for_each_piece(std::string_view name, Each each) {
  while (!name.empty()) {
    const std::size_t length = utf8_length(name);
    const auto lead = static_cast<unsigned char>(name[0]);
    const bool control = length == 1   ? lead < 0x20 || lead == 0x7F
                         : length == 2 ? lead == 0xC2 && static_cast<unsigned char>(name[1]) < 0xA0
                                       : length == 0 && lead >= 0x80 && lead < 0xA0;
    const std::size_t size = length == 0 ? 1 : length;
    each(name.substr(0, size), control);
    name.remove_prefix(size);
  }
}

}  // namespace

bool holds_control_character(std::string_view name) {
  bool found = false;
  for_each_piece(name, [&](std::string_view, bool control) { found = found || control; });
  return found;
}

std::string shown(std::string_view name) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  for_each_piece(name, [&](std::string_view piece, bool control) {
    if (!control) {
      text += piece;
      return;
    }
    for (const char c : piece) {
      const auto byte = static_cast<unsigned char>(c);
      text += "\\x";
      text += digits[byte >> 4];
      text += digits[byte & 0xF];
    }
  });
  return text;
}

}  // namespace brevanta
