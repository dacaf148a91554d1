// IPS and BPS patches made from two ROMs, written here from the formats
// alone, to test the tool's own patching against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace brevanta::testing {

// Records of the bytes that differ, runs of one byte as RLE records, the
// truncation extension where `target` is the shorter.
bytes make_ips(const bytes& source, const bytes& target);

// Every action that fits: SourceRead where the bytes stay, SourceCopy and
// TargetCopy for runs found elsewhere, TargetRead for the rest.
bytes make_bps(const bytes& source, const bytes& target, const std::string& metadata = "");

// A BPS patch's variable-length number, and its footer's CRC-32s put right.
void put_bps_number(bytes& patch, std::uint64_t value);
void seal_bps(bytes& patch, const bytes& source, const bytes& target);

// A ROM and what a patch makes of it: bytes changed in place, a run of one
// byte, a block moved, new bytes written twice, the ROM grown or cut.
struct rom_pair {
  const char* name;
  bytes source;
  bytes target;
};
std::vector<rom_pair> rom_pairs();

}  // namespace brevanta::testing
