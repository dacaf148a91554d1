/*
 * Builds a target ROM in memory from a source ROM and a BPS patch. The patch is proved whole by
 * its own CRC-32 before its numbers are read, and the source is matched before any action runs.
 * The actions then fill the target from front to back, all drawing on one cursor over the patch's
 * body, whose position also tells where a malformed patch went wrong. A failure gives a problem
 * and no bytes, never a part of the target.
 */
#include "intake/bps_patch.hpp"

#include <algorithm>
#include <optional>

#include "intake/crc32.hpp"
#include "intake/rom_header.hpp"

namespace brevanta {

namespace {

constexpr std::size_t footer_size = 12;  // three CRC-32s
constexpr int action_bits = 2;
// The order matters: an action's low two bits are cast straight to these values, 0 for source_read
// up to 3 for target_copy.
enum action : std::uint8_t { source_read, target_read, source_copy, target_copy };
// No size or offset of a patch for a cartridge comes near this: a number
// past it is a damaged patch, and nothing computed from it can overflow.
constexpr std::uint64_t number_limit = std::uint64_t{1} << 48;

std::uint32_t little_endian_32(std::span<const std::uint8_t> bytes) {
  // The top byte is made unsigned before its shift, as 0x80 or more moved up by 24 does not fit an
  // int.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

patch_result problem(patch_fault fault, std::uint64_t at) {
  return {{}, patch_problem{.fault = fault, .kind = patch_kind::bps, .at = at}};
}

// The patch's body, between its mark and its footer.
struct body_reader {
  std::span<const std::uint8_t> body;
  // Never goes past body.size(): ended() tests for equality, so whoever moves it by a count must
  // first hold the count to the bytes left.
  std::size_t at = 0;

  bool ended() const { return at == body.size(); }
  // Each byte holds seven bits, the last one marked by its top bit; every
  // byte but the last also adds one of the next place, so that each number
  // has one spelling.
  std::optional<std::uint64_t> number() {
    // For example, 0x80 gives 0 and 0xFF gives 127; 0x00 0x80 gives 0 + 128 = 128, and 0x00 0x81
    // gives 0 + 128 + 1 * 128 = 256.
    std::uint64_t value = 0;
    std::uint64_t place = 1;
    for (;;) {
      if (ended()) {
        return std::nullopt;
      }
      const std::uint8_t byte = body[at++];
      value += (byte & 0x7Fu) * place;
      if ((byte & 0x80) != 0) {
        break;
      }
      place <<= 7;
      value += place;
      // The place grows by 128 times, so a seventh byte without the top bit takes it from 2^42 to
      // 2^49 and ends the number here, long before 64 bits could overflow.
      if (place > number_limit) {
        return std::nullopt;
      }
    }
    return value <= number_limit ? std::optional(value) : std::nullopt;
  }
};

// A relative offset: its low bit the sign, the rest the distance.
std::int64_t signed_offset(std::uint64_t number) {
  // 6 gives 3 and 7 gives -3; the number limit keeps the distance well inside the signed type.
  const auto distance = static_cast<std::int64_t>(number >> 1);
  return (number & 1) != 0 ? -distance : distance;
}

}  // namespace

patch_result apply_bps(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch) {
  const std::size_t mark = std::size(bps_magic);
  // The size is tested first because std::equal reads as many bytes of the patch as the mark has.
  if (patch.size() < mark ||
      !std::equal(std::begin(bps_magic), std::end(bps_magic), patch.begin())) {
    return problem(patch_fault::not_a_patch, 0);
  }
  if (patch.size() < mark + footer_size) {
    return problem(patch_fault::truncated, patch.size());
  }
  const auto footer = patch.last(footer_size);
  const std::uint32_t source_crc = little_endian_32(footer.subspan(0, 4));
  const std::uint32_t target_crc = little_endian_32(footer.subspan(4, 4));
  const std::uint32_t patch_crc = little_endian_32(footer.subspan(8, 4));
  // The patch's CRC-32 covers all but its own four bytes, the other two CRC-32s included.
  const std::size_t checked = patch.size() - 4;
  if (crc32_of(patch.first(checked)) != patch_crc) {
    return problem(patch_fault::damaged, checked);
  }

  body_reader in{patch.subspan(mark, patch.size() - mark - footer_size)};
  // Takes the reader by reference, so the offset is where it stands at the time of the call,
  // counted from the patch's start.
  const auto malformed = [&] { return problem(patch_fault::malformed, mark + in.at); };
  const std::optional<std::uint64_t> source_size = in.number();
  const std::optional<std::uint64_t> target_size = in.number();
  const std::optional<std::uint64_t> metadata_size = in.number();
  if (!source_size || !target_size || !metadata_size || *metadata_size > in.body.size() - in.at) {
    return malformed();
  }
  // The metadata is skipped unread; the actions start right behind it.
  in.at += static_cast<std::size_t>(*metadata_size);

  const std::uint32_t rom_crc = crc32_of(rom);
  if (*source_size != rom.size() || source_crc != rom_crc) {
    return {{},
            patch_problem{.fault = patch_fault::wrong_rom,
                          .kind = patch_kind::bps,
                          .at = 0,
                          .expected_crc = source_crc,
                          .actual_crc = rom_crc,
                          .expected_size = *source_size,
                          .actual_size = rom.size()}};
  }
  // Must stay ahead of the vector below, which takes its size from the patch's number, up to 2^48.
  if (*target_size > largest_rom_size) {
    return {{},
            patch_problem{.fault = patch_fault::too_large,
                          .kind = patch_kind::bps,
                          .at = 0,
                          .expected_size = *target_size}};
  }

  const auto target_length = static_cast<std::size_t>(*target_size);
  std::vector<std::uint8_t> target(target_length);
  std::size_t output = 0;
  // Both cursors last from one action to the next, and each copy moves only its own.
  std::int64_t source_relative = 0;
  std::int64_t target_relative = 0;
  while (!in.ended()) {
    const std::optional<std::uint64_t> data = in.number();
    if (!data) {
      return malformed();
    }
    const auto kind = static_cast<action>(*data & 3);
    // The stored length is one less than the real one, so no action is empty: 13 is binary 1101,
    // kind 1 (target_read) and length 3 + 1 = 4.
    const std::uint64_t length = (*data >> action_bits) + 1;
    // Keeps output at or below target_length, so this subtraction cannot wrap and no action writes
    // past the target.
    if (length > target_length - output) {
      return malformed();
    }
    const auto count = static_cast<std::size_t>(length);
    const auto to = target.begin() + static_cast<std::ptrdiff_t>(output);
    switch (kind) {
      case source_read:
        // A source read takes the ROM's bytes at the target's own offset, and the target may be
        // longer than the ROM.
        if (output + count > rom.size()) {
          return malformed();
        }
        std::copy_n(rom.begin() + static_cast<std::ptrdiff_t>(output), count, to);
        break;
      case target_read:
        if (count > in.body.size() - in.at) {
          return malformed();
        }
        std::copy_n(in.body.begin() + static_cast<std::ptrdiff_t>(in.at), count, to);
        in.at += count;
        break;
      case source_copy:
      case target_copy: {
        const std::optional<std::uint64_t> offset = in.number();
        if (!offset) {
          return malformed();
        }
        std::int64_t& relative = kind == source_copy ? source_relative : target_relative;
        // The offset counts from where the last copy of this kind ended. From 0, the number 8
        // moves to 4; a copy of 3 bytes leaves 7, and the number 3 then steps back to 6.
        relative += signed_offset(*offset);
        // A target copy reads what it has written, one byte behind the next at least.
        const auto limit = static_cast<std::int64_t>(kind == source_copy ? rom.size() : output);
        const auto end =
            kind == source_copy ? relative + static_cast<std::int64_t>(count) : relative + 1;
        if (relative < 0 || end > limit) {
          return malformed();
        }
        if (kind == source_copy) {
          std::copy_n(rom.begin() + relative, count, to);
        } else {
          // Byte by byte: the copy may overlap what it writes, to repeat a run.
          for (std::size_t i = 0; i < count; ++i) {
            // With output 5, relative 4 and count 3, byte 4 goes to 5, then 5 to 6 and 6 to 7: one
            // byte fills the run.
            target[output + i] = target[static_cast<std::size_t>(relative) + i];
          }
        }
        relative += static_cast<std::int64_t>(count);
        break;
      }
    }
    output += count;
  }
  // Only a short target can get here, as the loop refuses an action that would overrun.
  if (output != target_length) {
    return problem(patch_fault::truncated, mark + in.at);
  }
  const std::uint32_t built_crc = crc32_of(target);
  if (built_crc != target_crc) {
    return {{},
            patch_problem{.fault = patch_fault::wrong_result,
                          .kind = patch_kind::bps,
                          .at = 0,
                          .expected_crc = target_crc,
                          .actual_crc = built_crc,
                          .expected_size = target_length,
                          .actual_size = target_length}};
  }
  return {std::move(target), std::nullopt};
}

// Leaves the patch's own CRC-32 unchecked, so a match does not promise that apply_bps will
// succeed.
bool is_bps_source(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch) {
  const std::size_t mark = std::size(bps_magic);
  if (patch.size() < mark + footer_size ||
      !std::equal(std::begin(bps_magic), std::end(bps_magic), patch.begin())) {
    return false;
  }
  body_reader in{patch.subspan(mark, patch.size() - mark - footer_size)};
  const std::optional<std::uint64_t> source_size = in.number();
  // A number that could not be read equals no size, and the ROM's CRC-32 is computed only once the
  // sizes agree.
  return source_size == rom.size() &&
         little_endian_32(patch.last(footer_size).first(4)) == crc32_of(rom);
}

}  // namespace brevanta
