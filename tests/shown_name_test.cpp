#include "console/shown_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brevanta::testing {
namespace {

struct shown_case {
  std::string name;
  std::string shown;
  bool control;
};

// Each kind of byte that a name may hold, and how the lines show it.
TEST(ShownName, EscapesEachByteOfAControlCharacterAndNothingElse) {
  for (const auto& [name, expected, control] : {
           shown_case{"plain.dol", "plain.dol", false},
           shown_case{"\x1b[31mred", "\\x1b[31mred", true},  // C0: escape
           shown_case{"tab\there", "tab\\x09here", true}, shown_case{"del\x7f", "del\\x7f", true},
           shown_case{"next\xC2\x85line", "next\\xc2\\x85line", true},  // U+0085
           shown_case{"apc\xC2\x9F", "apc\\xc2\\x9f", true},            // U+009F
           shown_case{"csi\x9B"
                      "31m",
                      "csi\\x9b31m", true},                    // a lone C1 byte
           shown_case{"nbsp\xC2\xA0", "nbsp\xC2\xA0", false},  // U+00A0: no control
           shown_case{"\xE3\x82\xBD\xE3\x83\x8B", "\xE3\x82\xBD\xE3\x83\x8B", false},  // ソニ
           shown_case{"\xC3(", "\xC3(", false},        // not UTF-8, no control byte
           shown_case{"\xC2", "\xC2", false},          // cut short
           shown_case{"\xC0\x85", "\xC0\\x85", true},  // an overlong form is no character
           // A surrogate is no character: its lone 0x80 is escaped, its 0xA0 is no control.
           shown_case{"\xED\xA0\x80", "\xED\xA0\\x80", true},
           shown_case{"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE", false},  // 🎮
       }) {
    EXPECT_EQ(shown(name), expected) << expected;
    EXPECT_EQ(holds_control_character(name), control) << expected;
  }
}

}  // namespace
}  // namespace brevanta::testing
