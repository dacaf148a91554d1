// What applying a patch to a ROM gives: the patched ROM, or the problem that
// kept the patch from being applied. Nothing is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace brevanta {

// What a patch is, by its first bytes (its name where they say nothing).
enum class patch_kind { ips, bps, ups, vcdiff, unknown };

enum class patch_fault {
  not_a_patch,   // its first bytes are no patch's mark
  not_applied,   // a kind of patch that the tool does not apply (`kind`: UPS, xdelta's VCDIFF)
  truncated,     // it ends inside a record, or before its end
  malformed,     // a record or field that no sound patch holds
  too_large,     // the patched ROM would be larger than any cartridge
  damaged,       // its own check (BPS's patch CRC-32) does not match
  wrong_rom,     // made for another ROM (BPS: the source's size or CRC-32 differ)
  wrong_result,  // the patched ROM does not match the patch's check of it
};

struct patch_problem {
  patch_fault fault = patch_fault::malformed;
  patch_kind kind = patch_kind::unknown;
  std::uint64_t at = 0;  // where in the patch it was found
  // For wrong_rom and wrong_result: what the patch expects, and what the ROM is.
  std::uint32_t expected_crc = 0;
  std::uint32_t actual_crc = 0;
  std::uint64_t expected_size = 0;
  std::uint64_t actual_size = 0;

  bool operator==(const patch_problem&) const = default;
};

struct patch_result {
  std::vector<std::uint8_t> rom;  // the patched ROM; empty when there is a problem
  std::optional<patch_problem> problem;
};

}  // namespace brevanta
