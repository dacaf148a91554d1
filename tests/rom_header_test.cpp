/*
 * Checks what survey_rom and rom_survey report about a ROM file: its kind, size and checksum, and
 * the names, serial and regions in its header. Three parameterized suites each survey a file taken
 * or built from a table row in one go and compare the facts with the row's expectations. The last
 * test feeds files to a rom_survey piece by piece and expects the same facts as from the single
 * pass. The tables count on cartridge() putting a header of 0x200 bytes before the body it is
 * given.
 */
#include "intake/rom_header.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

using namespace std::string_literals;

// A Master System ROM: SEGA's mark is near its end, not at 0x100.
bytes master_system_rom() {
  bytes rom = pattern(0x8000, 4);
  // The text fills 0x7FF0 to 0x7FF7 of a 32 KiB file. A survey that looked for SEGA anywhere in
  // the file, not just at the header's start, would take this for a cartridge.
  put_text(rom, 0x7FF0, 8, "TMR SEGA");
  return rom;
}

// The odd last byte has no partner and counts as the high byte of a word whose low byte is zero:
// 0x1234 + 0x5600 = 0x6834.
const bytes body_of_three = {0x12, 0x34, 0x56};

struct kind_case {
  const char* name;
  bytes file;
  rom_kind kind;
  // Rows of a kind other than cartridge expect false here, even the empty file, whose computed sum
  // is 0.
  bool checksum_matches;
  // Worked out by hand where given; the word-by-word sum's otherwise.
  std::optional<std::uint16_t> computed_checksum = std::nullopt;
};

// A failing case is named, not dumped as bytes.
void PrintTo(const kind_case& c, std::ostream* out) {
  *out << c.name;
}

class RomKind : public ::testing::TestWithParam<kind_case> {};

TEST_P(RomKind, TellsWhatTheFileIsAndWhetherItsChecksumMatches) {
  const kind_case& c = GetParam();
  const rom_facts facts = survey_rom(c.file);
  EXPECT_EQ(facts.kind, c.kind);
  EXPECT_EQ(facts.size, c.file.size());
  // value_or evaluates its argument even when the row gives a number, so word_sum has to cope with
  // every file of the table, the empty one included.
  EXPECT_EQ(facts.computed_checksum, c.computed_checksum.value_or(word_sum(c.file)));
  EXPECT_EQ(facts.checksum_matches(), c.checksum_matches);
  // A file that is no cartridge must leave the header at its default values, so that no stray
  // bytes are shown as a name or serial.
  if (c.kind != rom_kind::cartridge) {
    EXPECT_EQ(facts.header, rom_header{});
  }
}

// The sum keeps 16 bits: the first row adds 0x1234 + 0xFFFF + 0x0002 = 0x11235, which leaves
// 0x1235. The copier rows show that one sign is not enough: the signature with two bytes too many
// and a fitting size with no mark behind it both end as no_header. Row names become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RomKind,
    ::testing::Values(
        kind_case{"mega_drive_checksum_matches",
                  cartridge({}, {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x02}),
                  rom_kind::cartridge, true, 0x1235},
        kind_case{"genesis_checksum_matches",
                  cartridge({.system = "SEGA GENESIS"}, pattern(3000, 1)), rom_kind::cartridge, true},
        kind_case{"checksum_off_by_one", cartridge({}, {0x12, 0x34}, 0x1235),
                  rom_kind::cartridge, false, 0x1234},
        kind_case{"header_alone_sums_to_zero", cartridge({}, {}), rom_kind::cartridge, true, 0},
        kind_case{"odd_length_last_byte_is_a_high_byte", cartridge({}, body_of_three),
                  rom_kind::cartridge, true, 0x6834},
        kind_case{"odd_length_checksum_ignoring_last_byte", cartridge({}, body_of_three, 0x1234),
                  rom_kind::cartridge, false, 0x6834},
        kind_case{"system_name_after_a_blank",
                  cartridge({.system = " SEGA MEGA DRIVE"}, {0x12, 0x34}), rom_kind::cartridge, true},
        kind_case{"system_name_without_sega", cartridge({.system = "MEGA DRIVE"}, {0x12, 0x34}),
                  rom_kind::no_header, false, 0x1234},
        kind_case{"master_system_rom", master_system_rom(), rom_kind::no_header, false},
        kind_case{"one_byte_short_of_a_header",
                  [] {
                    bytes rom = cartridge({}, {});
                    // Leaves 0x1FF bytes, just under the limit; the row header_alone_sums_to_zero
                    // sits exactly on it with 0x200.
                    rom.pop_back();
                    return rom;
                  }(),
                  rom_kind::too_short, false, 0},
        kind_case{"empty", {}, rom_kind::too_short, false, 0},
        kind_case{"smd_interleaved_dump",
                  join({smd_header(1), interleaved(cartridge({}, bytes(copier_block_size - 0x200, 1)))}),
                  rom_kind::copier_header, false},
        kind_case{"plain_dump_behind_copier_header",
                  join({bytes(512, 0), cartridge({}, bytes(2 * copier_block_size - 0x200, 1))}),
                  rom_kind::copier_header, false},
        kind_case{"smd_signature_size_does_not_fit",
                  join({smd_header(1), bytes(copier_block_size + 2, 1)}), rom_kind::no_header, false},
        kind_case{"size_fits_no_mark_behind", bytes(copier_block_size + 512, 1), rom_kind::no_header, false},
        kind_case{"sega_at_0x100_wins_over_copier_signs",
                  [] {
                    // The size is that of a 512-byte copier header and one block, so together with
                    // the two signature bytes set below, the file looks like a copier's dump in
                    // all but its mark at 0x100.
                    bytes rom = cartridge({}, bytes(copier_block_size + 512 - 0x200, 0));
                    // Bytes 8 and 9 lie before 0x200, outside the sum, so the expected checksum
                    // stays 0.
                    rom[8] = 0xAA;
                    rom[9] = 0xBB;
                    return rom;
                  }(),
                  rom_kind::cartridge, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct text_case {
  const char* name;
  // Fields that a row leaves out keep the defaults of header_fields, which is why some rows expect
  // BREVANTA TEST CARTRIDGE or GM 00000000-00 without setting them.
  header_fields fields;
  std::string domestic_name;
  std::string overseas_name;
  std::string serial;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of text_case.
void PrintTo(const text_case& c, std::ostream* out) {
  *out << c.name;
}

class RomHeaderText : public ::testing::TestWithParam<text_case> {};

TEST_P(RomHeaderText, NamesFoldedSerialTrimmed) {
  const text_case& c = GetParam();
  const rom_facts facts = survey_rom(cartridge(c.fields, {}));
  // Stops the row here, since for any other kind the header holds defaults and the comparisons
  // below would only hide the real cause.
  ASSERT_EQ(facts.kind, rom_kind::cartridge);
  EXPECT_EQ(facts.header.domestic_name, c.domestic_name);
  EXPECT_EQ(facts.header.overseas_name, c.overseas_name);
  EXPECT_EQ(facts.header.serial, c.serial);
}

// In names a run of blanks becomes one blank and the ends are dropped, while a serial loses only
// its ends: " MK-1079  -00 " keeps its two inner blanks. The NUL row needs the s suffix, because a
// plain literal would end at its first NUL; its strings fill the fields exactly, 13 + 35 = 48
// bytes for the first name and 5 + 9 = 14 for the serial.
INSTANTIATE_TEST_SUITE_P(
    Cases, RomHeaderText,
    ::testing::Values(
        text_case{"padded_with_inner_runs",
                  {.domestic_name = "   BREVANTA    TEST  CART",
                   .overseas_name = " THE  BREVANTA     TEST ",
                   .serial = "  GM 1234-00"},
                  "BREVANTA TEST CART",
                  "THE BREVANTA TEST",
                  "GM 1234-00"},
        text_case{"serial_keeps_inner_blanks",
                  {.serial = " MK-1079  -00 "},
                  "BREVANTA TEST CARTRIDGE",
                  "BREVANTA TEST CARTRIDGE",
                  "MK-1079  -00"},
        text_case{"nul_padding_is_blank",
                  {.domestic_name = "\0\0NUL\0\0PADDED"s + std::string(35, '\0'),
                   .overseas_name = "NUL PADDED"s + std::string(38, '\0'),
                   .serial = "GM 42\0\0\0\0\0\0\0\0\0"s},
                  "NUL PADDED",
                  "NUL PADDED",
                  "GM 42"},
        // Katakana "sonikku", an ideographic space, a trail byte 0x5C: raw bytes kept.
        text_case{"shift_jis_bytes_kept",
                  {.domestic_name = "\x83\x5C\x83\x6A\x83\x62\x83\x4E  \x81\x40 X  "},
                  "\x83\x5C\x83\x6A\x83\x62\x83\x4E \x81\x40 X",
                  "BREVANTA TEST CARTRIDGE",
                  "GM 00000000-00"},
        text_case{
            "all_blank", {.domestic_name = "", .overseas_name = "", .serial = ""}, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct region_case {
  const char* name;
  std::string code;
  rom_regions regions;
  // Tells apart codes that yield the same empty set of regions: "0" is a readable digit that names
  // none, a blank code is unreadable.
  region_code_style style;
};

void PrintTo(const region_case& c, std::ostream* out) {
  *out << c.name;
}

class RomRegions : public ::testing::TestWithParam<region_case> {};

TEST_P(RomRegions, ReadInEitherStyle) {
  const region_case& c = GetParam();
  const rom_facts facts = survey_rom(cartridge({.regions = c.code}, {}));
  ASSERT_EQ(facts.kind, rom_kind::cartridge);
  EXPECT_EQ(facts.header.regions, c.regions);
  EXPECT_EQ(facts.header.region_style, c.style);
}

constexpr rom_regions japan{.japan = true};
constexpr rom_regions americas{.americas = true};
constexpr rom_regions europe{.europe = true};
constexpr rom_regions none{};
constexpr auto letters = region_code_style::letters;
constexpr auto hex_digit = region_code_style::hex_digit;
constexpr auto unreadable = region_code_style::unreadable;

// A digit is a set of bits, 1 for Japan, 2 for Asia, 4 for the Americas and 8 for Europe: "5" is 4
// + 1, "A" is 8 + 2. The braces list Japan, the Americas, Europe and Asia in that order. "E" could
// also be the digit 8 + 4 + 2, but the letter wins. One unknown or mixed character makes the whole
// code unreadable, so "JUK" does not yield Japan and the Americas.
INSTANTIATE_TEST_SUITE_P(
    Cases, RomRegions,
    ::testing::Values(
        region_case{"letters_all_three", "JUE", {true, true, true, false}, letters},
        region_case{"letters_any_order", "EUJ", {true, true, true, false}, letters},
        region_case{"letters_two", "JU", {true, true, false, false}, letters},
        region_case{"letter_among_blanks", " U ", americas, letters},
        region_case{"lone_e_is_europe_not_three_regions", "E", europe, letters},
        region_case{"digit_japan", "1", japan, hex_digit},
        region_case{"digit_americas", "4", americas, hex_digit},
        region_case{"digit_europe", "8", europe, hex_digit},
        region_case{"digit_japan_and_americas", "5", {true, true, false, false}, hex_digit},
        region_case{"digit_europe_and_asia", "A", {false, false, true, true}, hex_digit},
        region_case{"digit_all_four", "F", {true, true, true, true}, hex_digit},
        region_case{"digit_none", "0", none, hex_digit}, region_case{"blank", "", none, unreadable},
        region_case{"unknown_letter", "JUK", none, unreadable},
        region_case{"two_digits", "45", none, unreadable},
        region_case{"letters_and_digit", "J4", none, unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RomSurvey, SameFactsForAnyWayOfCuttingTheFile) {
  // The odd length makes the last byte a lone high byte, which must come out the same wherever the
  // pieces end.
  const bytes odd_cartridge = cartridge({}, pattern(20001, 2));
  const bytes smd_dump =
      join({smd_header(2), interleaved(cartridge({}, pattern(2 * copier_block_size - 0x200, 3)))});
  const bytes plain_behind_copier =
      join({pattern(512, 5), cartridge({}, pattern(copier_block_size - 0x200, 6))});
  const bytes short_file(0x1FF, 'S');

  // Cycled through, so that pieces end on every offset of a word and of the header.
  const std::vector<std::vector<std::size_t>> cuts = {
      {1}, {3}, {7}, {0x1FF}, {0x201}, {4099}, {0, 5, 1, 0, 2, 255, 3}};
  for (const bytes* file : {&odd_cartridge, &smd_dump, &plain_behind_copier, &short_file}) {
    const rom_facts whole = survey_rom(*file);
    // Checks the single pass against a separate sum first; comparing the pieces with it alone
    // would miss an error that both share.
    EXPECT_EQ(whole.computed_checksum, word_sum(*file));
    for (const auto& sizes : cuts) {
      // A fresh survey for each list of sizes, as it gathers state over its add calls.
      rom_survey survey;
      std::size_t next = 0;
      // A size of 0 adds an empty piece and only moves on to the next size, so a list needs at
      // least one other size for the loop to end.
      for (std::size_t at = 0; at < file->size(); next = (next + 1) % sizes.size()) {
        // Trims the last piece to what is left: the odd cartridge has 512 + 20001 = 20513 bytes,
        // so after five pieces of 4099 only 18 remain.
        const std::size_t size = std::min(sizes[next], file->size() - at);
        survey.add(std::span(*file).subspan(at, size));
        at += size;
      }
      EXPECT_EQ(survey.facts(), whole) << "pieces of " << ::testing::PrintToString(sizes);
    }
  }
  // Makes sure that the files still are of the kinds they stand for; otherwise the loop could pass
  // without ever reaching the copier or cartridge paths.
  EXPECT_EQ(survey_rom(odd_cartridge).kind, rom_kind::cartridge);
  EXPECT_TRUE(survey_rom(odd_cartridge).checksum_matches());
  EXPECT_EQ(survey_rom(smd_dump).kind, rom_kind::copier_header);
  EXPECT_EQ(survey_rom(plain_behind_copier).kind, rom_kind::copier_header);
  EXPECT_EQ(survey_rom(short_file).kind, rom_kind::too_short);
}

}  // namespace
}  // namespace brevanta::testing
