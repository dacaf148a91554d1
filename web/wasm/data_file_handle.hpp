// The data file as a DOL maker of the page holds it: opened once, with its
// bytes, its header and its segments (deflated once, for the zips), and each
// DOL of it made by one call through the core's own make_dol. A DOL comes out
// as views of the bytes it is made of (for a download or a folder) or as its
// own deflated pieces (for a zip), valid until the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/dol_image.hpp"
#include "core/dol_maker.hpp"
#include "core/dol_pieces.hpp"
#include "intake/patch_result.hpp"
#include "intake/rom_header.hpp"

namespace brevanta::web {

// Where a view's bytes are: the same for every DOL of a data file (its own
// bytes, the filler), or this DOL's own (its ROM's, what the core made).
enum class view_source {
  data_file,  // the data file's bytes, which the handle holds
  filler,     // the area's filler: `size` bytes of `value`, held nowhere
  rom,        // the ROM's bytes, as given or as the steps left them
  own,        // bytes the core made for this DOL (the record), kept until the next call
};

// Bytes of one of the DOL's pieces, in the order they are written.
struct view {
  dol_piece piece = dol_piece::head;
  view_source source = view_source::own;
  std::span<const std::uint8_t> bytes;  // none for the filler
  std::uint64_t size = 0;
  std::uint8_t value = 0;  // the filler's byte
};

// A ROM as the page read it, and the page's choices for it.
struct rom_given {
  std::span<const std::uint8_t> bytes;  // its first bytes, all of them when it is whole
  std::uint64_t size = 0;               // the whole file's size
  std::optional<std::span<const std::uint8_t>> patch;
  bool make_plain = true;  // a copier's dump is made plain, unless the page turned it off
  // What the ROM is, as the DOL gets it, is told too (a ROM whose facts came
  // from no survey before: an archive's entry). Its bytes are then all of it.
  bool facts = false;
  std::string_view file_name = {};  // breaks a tie between two dumps' layouts
};

enum class handover {
  views,     // the DOL's bytes, whole, for a download or a folder
  deflated,  // its cartridge area and record deflated, for a zip
};

struct made_dol {
  // Not made: the ROM is a copier's dump to be made plain, and only its
  // first bytes were given; it wants all of them.
  bool wants_whole = false;
  dol_outcome outcome;
  // The patch refused: no DOL was made (outcome stays at its first step).
  std::optional<patch_problem> patch_refused;
  copier_layout made_plain = copier_layout::none;
  bool patched = false;
  std::uint64_t rom_size = 0;  // the ROM that the DOL was made of, as the steps left it
  std::vector<view> views;     // handover::views
  std::uint32_t crc = 0;       // handover::deflated: the whole DOL's CRC-32, and its own pieces
  const deflated_piece* area = nullptr;
  const deflated_piece* record = nullptr;
  // rom_given::facts: what the ROM that the DOL was made of is, and its CRC-32.
  std::optional<rom_facts> facts;
  std::uint32_t rom_crc = 0;
};

// What a file offered as the data file plainly is instead, told by its
// first bytes: the values stay the same, as the page names them.
enum class data_file_kind : std::uint8_t {
  data_file = 0,  // none of the others: its header and segments tell the rest
  zip = 1,
  archive = 2,  // another kind of archive: a 7z, a gzip, a RAR, …
  rom = 3,      // a Genesis/Megadrive ROM
  picture = 4,
  text = 5,
};

class data_file_handle {
 public:
  explicit data_file_handle(std::vector<std::uint8_t> bytes);

  // How every DOL of this data file ends, before any ROM is looked at: made,
  // or the data file's own code; with the header where it was read.
  const dol_outcome& check() const { return check_; }
  const dol_layout& layout() const { return layout_; }
  data_file_kind kind() const { return kind_; }

  // The segments deflated, the first time they are asked for.
  const segment_pieces& segments();

  const made_dol& make(const rom_given& rom, handover how);

 private:
  std::vector<std::uint8_t> bytes_;
  dol_outcome check_;
  dol_layout layout_;
  data_file_kind kind_ = data_file_kind::data_file;
  std::optional<piece_deflater> deflater_;
  std::optional<segment_pieces> segments_;
  dol_own_pieces own_;
  std::vector<std::uint8_t> prepared_rom_;         // a ROM made plain or patched
  std::vector<std::vector<std::uint8_t>> copies_;  // bytes written from elsewhere (the record)
  made_dol made_;
};

}  // namespace brevanta::web
