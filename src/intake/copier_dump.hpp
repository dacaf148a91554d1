// Copiers' dumps: which layout a file is, told by where the Genesis
// header's name ("SEGA" at 0x100 of the plain ROM) lands in it, and the
// plain ROM made from it. A file with the header where a plain ROM has it
// is never taken for a dump.
//
// - headered: a copier's 512 bytes, then the ROM as it is (the header at 0x300);
// - interleaved (Super Magic Drive, .smd): the 512 bytes, then blocks of
//   16 KiB, each holding its odd bytes in its first 8 KiB and its even ones
//   in its second (the name's "EA" at 0x280, "SG" at 0x2280); its header
//   may carry the mark 0xAA 0xBB at offset 8, which also tells it where the
//   ROM has no Genesis header;
// - Multi Game Doctor (.mgd, MDnnnn.nnn, often .md): no header; the whole
//   file's first half holds the odd bytes and its second half the even ones
//   ("EA" at 0x80, "SG" at half the size plus 0x80).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "intake/archive.hpp"
#include "intake/rom_header.hpp"

namespace brevanta {

// Where the plain ROM's byte `rom_offset` stands in a dump of `layout` of `size` bytes.
std::uint64_t dump_offset_of(copier_layout layout, std::uint64_t rom_offset, std::uint64_t size);

// The layout of a file of `size` bytes, read at any offset through `read`.
// Where two layouts both show the header (by chance, one in billions),
// the name breaks the tie: a Multi Game Doctor's name (.mgd, MDnnnn.nnn) for
// its layout, any other for the Super Magic Drive's. A file larger than any
// cartridge behind a copier's header is no dump.
copier_layout copier_layout_of(const archive_read& read, std::uint64_t size,
                               std::string_view name = {});

// The same, from a file's first bytes alone (copier_examined_size of them,
// or the whole file if shorter): a Multi Game Doctor's dump is told only
// when they are the whole file.
copier_layout copier_layout_of(std::span<const std::uint8_t> file_start, std::uint64_t size,
                               std::string_view name = {});

struct plain_dump {
  copier_layout layout = copier_layout::none;  // what the file was; none: left as it is
  std::vector<std::uint8_t> rom;
};

// The plain ROM of `file`, named `name`; a file that is no dump comes back as it is.
plain_dump make_plain(std::vector<std::uint8_t> file, std::string_view name = {});

}  // namespace brevanta
