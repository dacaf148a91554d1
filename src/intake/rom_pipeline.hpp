// The ROM that a run gets from a file a person chose, in steps: unpacked
// (an entry's bytes gathered from an archive's pass, or a file's own),
// made plain (a copier's dump), patched (IPS or BPS). The web page takes
// every step; the console program unpacks and makes plain (rom_intake), and
// applies no patch.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "intake/copier_dump.hpp"
#include "intake/patch_result.hpp"
#include "intake/rom_header.hpp"

namespace brevanta {

// The most of a file that is kept: the largest cartridge behind a copier's header.
inline constexpr std::uint64_t largest_kept_size = largest_rom_size + copier_header_size;

struct rom_file {
  std::vector<std::uint8_t> bytes;  // its first bytes, all of them when it is whole
  std::uint64_t size = 0;           // its whole size

  bool whole() const { return bytes.size() == size; }
};

// Unpacking: a file's bytes fed in pieces of any size, the first `kept_limit`
// of them kept and every one counted; memory stays at the limit however
// large the file is.
class rom_capture {
 public:
  explicit rom_capture(std::uint64_t kept_limit = largest_kept_size) : limit_(kept_limit) {}
  void add(std::span<const std::uint8_t> piece);
  // What was fed; the capture is empty afterwards.
  rom_file take();

 private:
  std::uint64_t limit_;
  rom_file file_;
};

// By the patch's own first bytes, its name (if given) breaking a tie.
patch_kind patch_kind_of(std::span<const std::uint8_t> patch, std::string_view name = {});

// Patching: the patch applied as its kind says; not_applied for UPS and
// VCDIFF (xdelta), not_a_patch for an unknown kind.
patch_result apply_patch(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch,
                         std::string_view patch_name = {});

struct rom_choices {
  bool make_plain = true;  // a person may turn it off to use a dump as it is
  std::optional<std::span<const std::uint8_t>> patch = std::nullopt;
  std::string_view patch_name = {};
  std::string_view file_name = {};  // breaks a tie between two dumps' layouts
};

struct prepared_rom {
  // The bytes the run gets as its ROM, whole unless the file was larger
  // than largest_kept_size; empty when a patch was refused.
  std::vector<std::uint8_t> rom;
  std::uint64_t size = 0;                          // the ROM's whole size
  copier_layout made_plain = copier_layout::none;  // the dump it was made plain from
  bool patched = false;
  // The patch was made for the dump as it was: applied to it, then made plain.
  bool patched_as_dumped = false;
  std::optional<patch_problem> patch_refused;  // why the patch was not applied
  rom_facts facts;                             // of the bytes the run gets
  std::uint32_t crc = 0;                       // their CRC-32
};

// Every step in order: made plain (unless turned off), then patched, then
// surveyed. A file that is not whole is neither made plain nor patched (a
// patch for it is refused as too_large).
//
// A patch for a dump may have been made for the dump as it is, not for its
// plain ROM: then it is applied to the dump, which is made plain afterwards.
// A BPS says so itself: its source's CRC-32 is the dump's. An IPS says
// nothing of its source, so both readings are tried: one whose patched ROM's
// checksum matches while the other's does not wins; else the one under which
// the patch rewrites fewer bytes with what they already hold (a patch is made
// of the bytes that differ, and read 512 bytes off its records land on
// bytes that hold their values by chance); else the plain ROM's.

prepared_rom prepare_rom(rom_file file, const rom_choices& choices);

}  // namespace brevanta
