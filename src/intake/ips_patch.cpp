/*
 * Checks and applies an IPS patch in one forward pass, working on a copy of the ROM so that the
 * caller's bytes stay as they were. Applying and counting share that pass, so both accept and
 * refuse the same patches. The counting differs only in a callback, which sees each record once
 * its bounds are checked and before it is written.
 */
#include "intake/ips_patch.hpp"

#include <algorithm>
#include <functional>

#include "intake/rom_header.hpp"

namespace brevanta {

namespace {

constexpr std::uint8_t end_marker[] = {'E', 'O', 'F'};
constexpr std::size_t offset_size = 3;
constexpr std::size_t length_size = 2;
constexpr std::size_t truncation_size = 3;

// Reads the patch's big-endian fields, each after has() told that it is there.
struct patch_reader {
  std::span<const std::uint8_t> patch;
  std::size_t at = 0;

  // `at` must not pass the patch's size, or the unsigned subtraction would wrap and let reads run
  // past the end.
  bool has(std::size_t count) const { return patch.size() - at >= count; }
  std::uint32_t number(std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      value = value << 8 | patch[at++];
    }
    return value;
  }
};

patch_result problem(patch_fault fault, std::size_t at) {
  return {{}, patch_problem{.fault = fault, .kind = patch_kind::ips, .at = at}};
}

// A record's place, length, and its i-th byte.
using record_seen = std::function<void(std::size_t offset, std::size_t length,
                                       const std::function<std::uint8_t(std::size_t)>& byte)>;

patch_result walk_ips(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch,
                      const record_seen& seen);

}  // namespace

patch_result apply_ips(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch) {
  return walk_ips(rom, patch, nullptr);
}

std::optional<std::uint64_t> ips_bytes_already_there(std::span<const std::uint8_t> rom,
                                                     std::span<const std::uint8_t> patch) {
  std::uint64_t count = 0;
  const patch_result result =
      walk_ips(rom, patch,
               [&](std::size_t offset, std::size_t length,
                   const std::function<std::uint8_t(std::size_t)>& byte) {
                 // Compares with the ROM as given, not with what earlier records wrote, so
                 // overlapping records count a byte twice. Bytes past the ROM's end count as not
                 // there.
                 for (std::size_t i = 0; i < length && offset + i < rom.size(); ++i) {
                   count += rom[offset + i] == byte(i) ? 1 : 0;
                 }
               });
  // Records in front of a fault have already been counted, so the count is dropped with the
  // problem.
  return result.problem ? std::nullopt : std::optional(count);
}

namespace {

// Applies the patch to `rom`, telling `seen` (if given) of each record before it is applied.
patch_result walk_ips(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch,
                      const record_seen& seen) {
  if (patch.size() < std::size(ips_magic) ||
      !std::equal(std::begin(ips_magic), std::end(ips_magic), patch.begin())) {
    return problem(patch_fault::not_a_patch, 0);
  }
  if (rom.size() > largest_rom_size) {
    return problem(patch_fault::too_large, 0);
  }
  std::vector<std::uint8_t> out(rom.begin(), rom.end());
  patch_reader in{patch, std::size(ips_magic)};
  for (;;) {
    const std::size_t record = in.at;
    if (!in.has(std::size(end_marker))) {
      return problem(patch_fault::truncated, record);
    }
    // Tested before a record's five bytes are asked for, since the marker may be the patch's last
    // three. A record at offset 0x454F46 therefore reads as the end.
    if (std::equal(std::begin(end_marker), std::end(end_marker),
                   patch.begin() + static_cast<std::ptrdiff_t>(in.at))) {
      in.at += std::size(end_marker);
      break;
    }
    if (!in.has(offset_size + length_size)) {
      return problem(patch_fault::truncated, record);
    }
    const std::size_t offset = in.number(offset_size);
    std::size_t length = in.number(length_size);
    // A zero length marks a run: a second length and one byte follow. After offset 00 01 00, the
    // bytes 00 00 00 10 FF write 16 bytes of FF at 0x100.
    const bool run = length == 0;
    if (run) {
      // The extra one is the repeated byte, read further down without another check.
      if (!in.has(length_size + 1)) {
        return problem(patch_fault::truncated, record);
      }
      length = in.number(length_size);
      if (length == 0) {
        return problem(patch_fault::malformed, record);
      }
    } else if (!in.has(length)) {
      return problem(patch_fault::truncated, record);
    }
    if (offset + length > largest_rom_size) {
      return problem(patch_fault::too_large, record);
    }
    if (seen) {
      const std::size_t data = in.at;
      seen(offset, length, [&](std::size_t i) { return patch[run ? data : data + i]; });
    }
    // Growing first keeps both writes below inside `out`; a record that ends earlier never shrinks
    // it.
    if (out.size() < offset + length) {
      out.resize(offset + length, 0);
    }
    if (run) {
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(offset), length, patch[in.at++]);
    } else {
      std::copy_n(patch.begin() + static_cast<std::ptrdiff_t>(in.at), length,
                  out.begin() + static_cast<std::ptrdiff_t>(offset));
      in.at += length;
    }
  }
  // Behind the end marker: nothing, or the size that the ROM is cut to.
  if (in.has(1)) {
    const std::size_t truncation = in.at;
    if (patch.size() - in.at != truncation_size) {
      return problem(patch_fault::malformed, truncation);
    }
    const std::size_t size = in.number(truncation_size);
    // The size may only cut: one equal to the present size changes nothing, a larger one is
    // refused.
    if (size > out.size()) {
      return problem(patch_fault::malformed, truncation);
    }
    out.resize(size);
  }
  return {std::move(out), std::nullopt};
}

}  // namespace

}  // namespace brevanta
