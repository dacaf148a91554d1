// JSON, written field by field, for the page's scripts: they read the tool's
// facts by name, never by their place in a list.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace brevanta::json {

inline std::string text(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      constexpr std::string_view hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Every number that the page's scripts take is a whole one: sizes, places, checks.
inline std::string number(std::uint64_t value) {
  return std::to_string(value);
}

using field = std::pair<std::string_view, std::string>;
inline std::string object(std::initializer_list<field> fields) {
  std::string out = "{";
  for (const auto& [name, value] : fields) {
    out += (out.size() > 1 ? "," : "") + text(name) + ":" + value;
  }
  return out + "}";
}

// The name that the page's scripts know `value` by, from a table of every
// value and its name.
template <typename Enum, std::size_t count>
std::string_view name_of(Enum value,
                         const std::array<std::pair<Enum, std::string_view>, count>& names) {
  for (const auto& [known, name] : names) {
    if (known == value) {
      return name;
    }
  }
  return names.front().second;
}

// The last answer, which stays valid until the next: the script reads it as a C string.
inline const char* given(std::string answer) {
  static std::string held;
  held = std::move(answer);
  return held.c_str();
}

}  // namespace brevanta::json
