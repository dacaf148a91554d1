// BPS patches: "BPS1", the source's, the target's and the metadata's sizes as
// variable-length numbers, the metadata, the actions that build the target
// (SourceRead, TargetRead, SourceCopy, TargetCopy), and the CRC-32s of the
// source, the target and the patch.
#pragma once

#include <cstdint>
#include <span>

#include "intake/patch_result.hpp"

namespace brevanta {

inline constexpr std::uint8_t bps_magic[] = {'B', 'P', 'S', '1'};

// The target that the patch builds from `rom`. The patch's own CRC-32 is
// checked first, then that `rom` is its source (wrong_rom, with the CRC-32
// and size that the patch expects and those of `rom`), then the target.
// A target larger than largest_rom_size is refused before it is built.
patch_result apply_bps(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch);

// Whether `rom` is the source that the patch was made for: its size and CRC-32.
bool is_bps_source(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch);

}  // namespace brevanta
