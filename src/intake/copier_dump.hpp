// A copier's dump made plain: the ROM as a cartridge holds it, without the
// copier's 512 bytes in front and with interleaved blocks put back in order.
#pragma once

#include <cstdint>
#include <vector>

#include "intake/rom_header.hpp"

namespace brevanta {

struct plain_dump {
  copier_layout layout = copier_layout::none;  // what the file was; none: left as it is
  std::vector<std::uint8_t> rom;
};

// The plain ROM of `file`, whose layout the rom_header rule tells; a file
// with no copier's header, or larger than any cartridge, comes back as it is.
plain_dump make_plain(std::vector<std::uint8_t> file);

}  // namespace brevanta
