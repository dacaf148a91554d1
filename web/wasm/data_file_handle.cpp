#include "data_file_handle.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "intake/crc32.hpp"
#include "intake/file_kind.hpp"
#include "intake/rom_pipeline.hpp"

namespace brevanta::web {

namespace {

// Takes every byte and keeps none: how a data file ends, with no DOL made.
dol_sink discarding_sink() {
  return {.write = [](dol_piece, std::span<const std::uint8_t>) { return true; },
          .fill = [](dol_piece, std::uint8_t, std::uint64_t) { return true; },
          .error = [] { return 0; }};
}

bool within(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  const std::less_equal<const std::uint8_t*> not_after;
  return !whole.empty() && not_after(whole.data(), part.data()) &&
         not_after(part.data() + part.size(), whole.data() + whole.size());
}

// The intake's marks tell archives and ROMs; the data file's own rule the rest.
data_file_kind kind_of_data_file(std::span<const std::uint8_t> bytes) {
  const file_kind kind = kind_of(bytes.first(std::min(bytes.size(), kind_examined_size)), "");
  if (kind == file_kind::zip || kind == file_kind::zip_volume) {
    return data_file_kind::zip;
  }
  if (is_archive(kind)) {
    return data_file_kind::archive;
  }
  if (survey_rom(bytes.first(std::min(bytes.size(), rom_header_end))).kind == rom_kind::cartridge) {
    return data_file_kind::rom;
  }
  switch (stand_in_of(bytes.first(std::min(bytes.size(), stand_in_examined_size)))) {
    case data_file_stand_in::picture:
      return data_file_kind::picture;
    case data_file_stand_in::text:
      return data_file_kind::text;
    case data_file_stand_in::none:
      break;
  }
  return data_file_kind::data_file;
}

}  // namespace

data_file_handle::data_file_handle(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
  // A ROM of one byte stands for any: the core's own rules tell how the data file ends.
  const std::array<std::uint8_t, 1> any_rom{};
  byte_source rom = memory_source(any_rom);
  byte_source data_file = memory_source(bytes_);
  dol_sink nowhere = discarding_sink();
  check_ = make_dol(rom, data_file, nowhere);
  layout_ = dol_layout_of(check_.header);
  kind_ = kind_of_data_file(bytes_);
}

const segment_pieces& data_file_handle::segments() {
  if (!segments_) {
    deflater_.emplace();
    segments_.emplace();
    byte_source data_file = memory_source(bytes_);
    // A data file cut short leaves its pieces short: no DOL of it is ever made.
    if (read_header(data_file).code == dol_outcome_code::made) {
      deflate_segments(data_file, check_.header, *deflater_, *segments_);
    }
  }
  return *segments_;
}

const made_dol& data_file_handle::make(const rom_given& rom, handover how) {
  made_ = {};
  copies_.clear();
  made_.rom_size = rom.size;
  std::span<const std::uint8_t> rom_bytes = rom.bytes;
  // Most ROMs are neither patched nor dumps: they are taken as they were read.
  // A Multi Game Doctor's dump is told only from the whole file.
  const auto start = rom.bytes.size() == rom.size
                         ? rom.bytes
                         : rom.bytes.first(std::min(rom.bytes.size(), copier_examined_size));
  const bool dump = rom.make_plain && rom.size <= largest_kept_size &&
                    copier_layout_of(start, rom.size, rom.file_name) != copier_layout::none;
  if (dump && !rom.patch && rom.bytes.size() < rom.size) {
    made_.wants_whole = true;
    return made_;
  }
  if (rom.patch || dump) {
    prepared_rom prepared =
        prepare_rom({{rom.bytes.begin(), rom.bytes.end()}, rom.size},
                    {.make_plain = rom.make_plain, .patch = rom.patch, .file_name = rom.file_name});
    made_.made_plain = prepared.made_plain;
    made_.patched = prepared.patched;
    if (prepared.patch_refused) {
      made_.patch_refused = prepared.patch_refused;
      return made_;
    }
    prepared_rom_ = std::move(prepared.rom);
    rom_bytes = prepared_rom_;
    made_.rom_size = prepared.size;
    if (rom.facts) {
      made_.facts = prepared.facts;
      made_.rom_crc = prepared.crc;
    }
  } else if (rom.facts) {
    made_.facts = survey_rom(rom_bytes);
    made_.rom_crc = crc32_of(rom_bytes);
  }
  byte_source rom_source = memory_source(rom_bytes);
  byte_source data_file = memory_source(bytes_);

  if (how == handover::deflated) {
    const segment_pieces& pieces = segments();
    own_pieces_sink deflating(*deflater_, own_);
    made_.outcome = make_dol(rom_source, data_file, deflating.sink());
    if (deflating.finish() && made_.outcome.code == dol_outcome_code::made) {
      made_.crc = dol_crc(pieces, own_);
      made_.area = &own_.cartridge_area;
      made_.record = &own_.cartridge_record;
    }
    return made_;
  }

  // Views of the data file's and the ROM's own bytes, and the filler as its
  // byte and count; what comes from elsewhere (the record, made as it is
  // written) is kept here.
  const auto add = [this](dol_piece piece, view_source source,
                          std::span<const std::uint8_t> bytes) {
    std::vector<view>& views = made_.views;
    if (!views.empty() && views.back().piece == piece && views.back().source == source &&
        views.back().bytes.data() + views.back().bytes.size() == bytes.data()) {
      views.back().bytes = {views.back().bytes.data(), views.back().bytes.size() + bytes.size()};
      views.back().size = views.back().bytes.size();
    } else if (!bytes.empty()) {
      views.push_back({piece, source, bytes, bytes.size()});
    }
  };
  dol_sink gathering{.write =
                         [&](dol_piece piece, std::span<const std::uint8_t> bytes) {
                           view_source source = view_source::own;
                           if (within(bytes, bytes_)) {
                             source = view_source::data_file;
                           } else if (within(bytes, rom_bytes)) {
                             source = view_source::rom;
                           } else {
                             bytes = copies_.emplace_back(bytes.begin(), bytes.end());
                           }
                           add(piece, source, bytes);
                           return true;
                         },
                     .fill =
                         [&](dol_piece piece, std::uint8_t value, std::uint64_t count) {
                           made_.views.push_back({piece, view_source::filler, {}, count, value});
                           return true;
                         },
                     .error = [] { return 0; }};
  made_.outcome = make_dol(rom_source, data_file, gathering);
  return made_;
}

}  // namespace brevanta::web
