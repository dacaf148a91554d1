// IPS patches: "PATCH", records of bytes or of one byte repeated (RLE) at
// 24-bit offsets, "EOF", and optionally the 24-bit size to cut the ROM to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "intake/patch_result.hpp"

namespace brevanta {

inline constexpr std::uint8_t ips_magic[] = {'P', 'A', 'T', 'C', 'H'};

// The ROM patched; a record past the ROM's end makes it longer, with zeros
// in any gap. The result is at most largest_rom_size bytes.
patch_result apply_ips(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch);

// How many of the bytes that the patch's records write `rom` already holds
// at their places; none for a patch that apply_ips refuses.
std::optional<std::uint64_t> ips_bytes_already_there(std::span<const std::uint8_t> rom,
                                                     std::span<const std::uint8_t> patch);

}  // namespace brevanta
