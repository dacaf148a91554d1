// What a Genesis/Megadrive ROM file is, from its own bytes: the cartridge
// header at 0x100 and the checksum over everything behind it. This is
// information only: the DOL is made from the file's bytes as they are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace brevanta {

inline constexpr std::size_t rom_header_offset = 0x100;
// The header ends where the checksummed part of the ROM begins.
inline constexpr std::size_t rom_header_end = 0x200;
inline constexpr std::size_t copier_header_size = 512;
// Copiers stored ROMs in blocks of 16 KiB behind their own 512 bytes.
inline constexpr std::size_t copier_block_size = 16 * 1024;
// The most a ROM may be, its header shown or not; a larger file (a CD image, say) is no ROM
// to patch or make plain.
inline constexpr std::uint64_t largest_rom_size = 16 * 1024 * 1024;

enum class rom_kind {
  cartridge,      // "SEGA" at 0x100: the header's fields are read
  too_short,      // fewer than 0x200 bytes: no room for a header
  copier_header,  // a copier's 512 bytes in front of the ROM: a headered or interleaved dump
  no_header,      // none of these, e.g. a ROM of another console
};

// How a copier's dump holds the ROM (copier_dump.hpp tells which one a file is).
enum class copier_layout {
  none,         // no copier's dump: the ROM as it is
  headered,     // the ROM's bytes as they are, behind a copier's 512 bytes
  interleaved,  // a Super Magic Drive's: behind its 512 bytes, each 16 KiB block holds its odd
                // bytes, then its even ones
  multi_game_doctor,  // no header; the file's first half holds the odd bytes, its second the even
};

// The bytes of a file's start that a survey keeps: far enough to see the
// Genesis header's name in each layout but Multi Game Doctor's, whose even
// bytes stand in the file's second half.
inline constexpr std::size_t copier_examined_size =
    copier_header_size + copier_block_size / 2 + rom_header_offset / 2 + 8;

struct rom_regions {
  bool japan = false;
  bool americas = false;
  bool europe = false;
  // The domestic machine at 50 Hz, which lists call Asia; only the single hex
  // digit style has a bit for it.
  bool asia = false;

  bool operator==(const rom_regions&) const = default;
};

enum class region_code_style {
  letters,     // "J", "U" and "E" in any order, e.g. "JUE"
  hex_digit,   // one digit, bits 1 Japan, 2 Asia, 4 Americas, 8 Europe
  unreadable,  // blank, or neither style: no regions are given
};

struct rom_header {
  // Blanks (spaces and NULs) trimmed at both ends and each inner run of them
  // folded to one space; every other byte as it is, since the domestic name
  // may be Shift-JIS. Each is at most its field's 48 bytes.
  std::string domestic_name;
  std::string overseas_name;
  std::string serial;  // trimmed at both ends only
  rom_regions regions;
  region_code_style region_style = region_code_style::unreadable;
  std::uint16_t stored_checksum = 0;

  bool operator==(const rom_header&) const = default;
};

// Whether a header's system name (its 16 bytes at 0x100) is a Genesis's:
// "SEGA" at its start, or behind one blank as on some cartridges.
bool names_sega(std::span<const std::uint8_t> system_name);

// The header's fields from a file's first 0x200 bytes, whatever they hold.
rom_header read_rom_header(std::span<const std::uint8_t, rom_header_end> file_start);

struct rom_facts {
  rom_kind kind = rom_kind::too_short;
  copier_layout copier = copier_layout::none;  // set when kind is copier_header
  rom_header header;                           // read when kind is cartridge, empty otherwise
  std::uint64_t size = 0;
  // The sum, modulo 2^16, of the big-endian words from 0x200 to the end. A
  // last lone byte is the high byte of a word whose low byte is 0.
  std::uint16_t computed_checksum = 0;

  bool checksum_matches() const {
    return kind == rom_kind::cartridge && header.stored_checksum == computed_checksum;
  }
  bool operator==(const rom_facts&) const = default;
};

// A ROM fed from its first byte in pieces of any size; a piece may end inside
// a word. It keeps only the first bytes that it examines and a running sum.
class rom_survey {
 public:
  void add(std::span<const std::uint8_t> piece);
  // What the bytes added so far are; final once the whole file is in.
  rom_facts facts() const;

 private:
  static constexpr std::size_t examined_size = copier_examined_size;
  std::array<std::uint8_t, examined_size> start_{};
  std::uint64_t size_ = 0;
  std::uint16_t sum_ = 0;
};

// The facts of a ROM held whole.
rom_facts survey_rom(std::span<const std::uint8_t> rom);

}  // namespace brevanta
