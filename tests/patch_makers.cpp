/*
 * Builds IPS and BPS patches from a source and a target, and the ROM pairs to try them on.
 * make_ips walks the target and writes a record wherever it differs from the source. make_bps
 * covers the whole target with copies and literal bytes, finding copies through maps keyed by four
 * bytes, and then seals the patch with checksums. Both favour simple choices over the smallest
 * patch.
 */
#include "patch_makers.hpp"

#include <algorithm>
#include <unordered_map>

#include "intake/crc32.hpp"

namespace brevanta::testing {

namespace {

// The length field of a record is two bytes wide.
constexpr std::size_t ips_record_limit = 0xFFFF;
// A run record takes 8 bytes whatever its length, while a literal record takes 5 plus its bytes.
constexpr std::size_t shortest_run = 8;
// Tied to key_at, which reads four bytes: the bounds checks made with this constant are what keep
// it inside the data.
constexpr std::size_t shortest_copy = 4;

// Bits above the given size are dropped without notice: 40000 in three bytes is 00 9C 40.
void put_big_endian(bytes& out, std::uint32_t value, int size) {
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void put_little_endian_32(bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::size_t run_length(const bytes& data, std::size_t at, std::size_t end) {
  std::size_t length = 1;
  while (at + length < end && data[at + length] == data[at] && length < ips_record_limit) {
    ++length;
  }
  return length;
}

std::uint32_t key_at(const bytes& data, std::size_t at) {
  // The top byte is shifted as an unsigned value, since shifting it as an int could reach the sign
  // bit.
  return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16) |
         static_cast<std::uint32_t>(data[at + 3]) << 24;
}

// Both ranges may lie in the target and overlap. A copy from one byte back then repeats that byte,
// as the patcher copies byte by byte from what it has just written.
std::size_t match_length(const bytes& from, std::size_t from_at, const bytes& target,
                         std::size_t at, std::size_t from_end) {
  std::size_t length = 0;
  while (from_at + length < from_end && at + length < target.size() &&
         from[from_at + length] == target[at + length]) {
    ++length;
  }
  return length;
}

}  // namespace

bytes make_ips(const bytes& source, const bytes& target) {
  bytes patch = {'P', 'A', 'T', 'C', 'H'};
  std::size_t at = 0;
  while (at < target.size()) {
    if (at < source.size() && source[at] == target[at]) {
      ++at;
      continue;
    }
    const std::size_t run = run_length(target, at, target.size());
    put_big_endian(patch, static_cast<std::uint32_t>(at), 3);
    if (run >= shortest_run) {
      // A length of zero marks a run; the real length and the one byte follow.
      put_big_endian(patch, 0, 2);
      put_big_endian(patch, static_cast<std::uint32_t>(run), 2);
      patch.push_back(target[at]);
      at += run;
      continue;
    }
    std::size_t end = at;
    // Bytes past the source's end count as different. The first byte always differs here, so the
    // length cannot be zero and be taken for a run.
    while (end < target.size() && end - at < ips_record_limit &&
           (end >= source.size() || source[end] != target[end])) {
      ++end;
    }
    put_big_endian(patch, static_cast<std::uint32_t>(end - at), 2);
    patch.insert(patch.end(), target.begin() + static_cast<std::ptrdiff_t>(at),
                 target.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  patch.insert(patch.end(), {'E', 'O', 'F'});
  // Records cannot shorten a ROM, so a smaller target needs its size behind the end marker.
  if (target.size() < source.size()) {
    put_big_endian(patch, static_cast<std::uint32_t>(target.size()), 3);
  }
  return patch;
}

// Seven bits a byte, lowest first, with the high bit set on the last. Subtracting one at each step
// gives every number a single form: 127 is FF, 128 is 00 80, and 300 is 2C 81.
void put_bps_number(bytes& patch, std::uint64_t value) {
  for (;;) {
    const std::uint8_t low = value & 0x7F;
    value >>= 7;
    if (value == 0) {
      patch.push_back(low | 0x80);
      return;
    }
    patch.push_back(low);
    --value;
  }
}

void seal_bps(bytes& patch, const bytes& source, const bytes& target) {
  put_little_endian_32(patch, crc32_of(source));
  put_little_endian_32(patch, crc32_of(target));
  // Covers the two checksums above as well, so it has to come last.
  put_little_endian_32(patch, crc32_of(patch));
}

bytes make_bps(const bytes& source, const bytes& target, const std::string& metadata) {
  bytes patch = {'B', 'P', 'S', '1'};
  put_bps_number(patch, source.size());
  put_bps_number(patch, target.size());
  put_bps_number(patch, metadata.size());
  patch.insert(patch.end(), metadata.begin(), metadata.end());

  // The first place of each four bytes, in the source and in the target so far.
  std::unordered_map<std::uint32_t, std::size_t> in_source;
  for (std::size_t at = 0; at + shortest_copy <= source.size(); ++at) {
    in_source.try_emplace(key_at(source, at), at);
  }
  std::unordered_map<std::uint32_t, std::size_t> in_target;
  // Each kind of copy has its own position, and offsets count from the end of the previous copy of
  // that kind.
  std::int64_t source_relative = 0;
  std::int64_t target_relative = 0;
  bytes literal;
  const auto put_action = [&](int kind, std::size_t length) {
    // Kinds are 0 for source bytes at the same place, 1 for literals, 2 for a source copy and 3
    // for a target copy. Five literals give 4 * 4 + 1 = 17. The length must be at least 1.
    put_bps_number(patch, (length - 1) << 2 | static_cast<std::uint64_t>(kind));
  };
  const auto put_offset = [&](std::int64_t& relative, std::size_t to) {
    const std::int64_t offset = static_cast<std::int64_t>(to) - relative;
    // The sign goes into the lowest bit: 3 forward is 6, 3 back is 7.
    put_bps_number(patch, static_cast<std::uint64_t>(offset < 0 ? -offset : offset) << 1 |
                              (offset < 0 ? 1 : 0));
  };
  const auto flush_literal = [&] {
    if (!literal.empty()) {
      put_action(1, literal.size());
      patch.insert(patch.end(), literal.begin(), literal.end());
      literal.clear();
    }
  };

  std::size_t at = 0;
  while (at < target.size()) {
    std::size_t length = 0;
    if (at < source.size()) {
      length = match_length(source, at, target, at, source.size());
    }
    if (length >= shortest_copy) {
      // Literals gathered so far belong before this copy in the target, so they are written out
      // first.
      flush_literal();
      put_action(0, length);
    } else if (at + shortest_copy <= target.size()) {
      const std::uint32_t key = key_at(target, at);
      const auto from_source = in_source.find(key);
      const auto from_target = in_target.find(key);
      if (from_source != in_source.end() &&
          (length = match_length(source, from_source->second, target, at, source.size())) >=
              shortest_copy) {
        flush_literal();
        put_action(2, length);
        put_offset(source_relative, from_source->second);
        source_relative = static_cast<std::int64_t>(from_source->second + length);
      } else if (from_target != in_target.end() &&
                 (length = match_length(target, from_target->second, target, at, target.size())) >=
                     shortest_copy) {
        flush_literal();
        put_action(3, length);
        put_offset(target_relative, from_target->second);
        target_relative = static_cast<std::int64_t>(from_target->second + length);
      } else {
        // The same-place match may have left 1 to 3 here; without the reset those bytes would be
        // skipped with no action written for them.
        length = 0;
      }
    } else {
      length = 0;
    }
    if (length == 0) {
      literal.push_back(target[at]);
      length = 1;
    }
    // Entered only after the action is chosen, so a target copy always starts at an earlier place
    // than the one it fills.
    for (std::size_t i = at; i < at + length && i + shortest_copy <= target.size(); ++i) {
      in_target.try_emplace(key_at(target, i), i);
    }
    at += length;
  }
  flush_literal();
  seal_bps(patch, source, target);
  return patch;
}

// Between them the pairs call for scattered changes, a run, source copies, target copies, growth,
// the IPS cut and a patch that changes nothing.
std::vector<rom_pair> rom_pairs() {
  const bytes source = cartridge({}, pattern(64 * 1024 - 0x200, 11));
  const auto changed = [&](auto change) {
    bytes target = source;
    change(target);
    return target;
  };
  const bytes fresh = pattern(3000, 99);
  return {
      {"bytes_changed", source, changed([](bytes& t) {
         t[0x120] = 'X';
         t[0x4000] ^= 0x5A;
         t[0x4001] ^= 0xA5;
         t.back() = 0;
       })},
      {"run_of_one_byte", source,
       changed([](bytes& t) { std::fill_n(t.begin() + 0x2000, 700, std::uint8_t{0xFF}); })},
      {"block_moved", source,
       changed([&](bytes& t) { std::copy_n(source.begin() + 0x8000, 5000, t.begin() + 0x1000); })},
      {"new_bytes_twice", source, changed([&](bytes& t) {
         // The first copy of these bytes is new to the patch, and the second can be taken from the
         // target already made.
         std::copy(fresh.begin(), fresh.end(), t.begin() + 0x3000);
         std::copy(fresh.begin(), fresh.end(), t.begin() + 0x9000);
       })},
      {"grown", source, changed([&](bytes& t) {
         t.insert(t.end(), fresh.begin(), fresh.end());
         t.insert(t.end(), 300, 0);
       })},
      {"cut", source, changed([](bytes& t) { t.resize(40000); })},
      {"unchanged", source, source},
  };
}

}  // namespace brevanta::testing
