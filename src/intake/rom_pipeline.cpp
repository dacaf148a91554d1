#include "intake/rom_pipeline.hpp"

#include <algorithm>
#include <utility>

#include "intake/bps_patch.hpp"
#include "intake/crc32.hpp"
#include "intake/ips_patch.hpp"

namespace brevanta {

void rom_capture::add(std::span<const std::uint8_t> piece) {
  const std::uint64_t room = limit_ - std::min<std::uint64_t>(limit_, file_.bytes.size());
  const auto kept =
      piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size())));
  file_.bytes.insert(file_.bytes.end(), kept.begin(), kept.end());
  file_.size += piece.size();
}

rom_file rom_capture::take() {
  return std::exchange(file_, {});
}

patch_kind patch_kind_of(std::span<const std::uint8_t> patch) {
  const auto starts_with = [&](std::span<const std::uint8_t> magic) {
    return patch.size() >= magic.size() && std::equal(magic.begin(), magic.end(), patch.begin());
  };
  if (starts_with(ips_magic)) {
    return patch_kind::ips;
  }
  if (starts_with(bps_magic)) {
    return patch_kind::bps;
  }
  return patch_kind::unknown;
}

patch_result apply_patch(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch) {
  switch (patch_kind_of(patch)) {
    case patch_kind::ips:
      return apply_ips(rom, patch);
    case patch_kind::bps:
      return apply_bps(rom, patch);
    case patch_kind::unknown:
      break;
  }
  return {{}, patch_problem{.fault = patch_fault::not_a_patch}};
}

prepared_rom prepare_rom(rom_file file, const rom_choices& choices) {
  prepared_rom prepared;
  const bool whole = file.whole();
  prepared.size = file.size;
  prepared.rom = std::move(file.bytes);
  if (whole && choices.make_plain) {
    plain_dump plain = make_plain(std::move(prepared.rom));
    prepared.made_plain = plain.layout;
    prepared.rom = std::move(plain.rom);
    prepared.size = prepared.rom.size();
  }
  if (choices.patch) {
    patch_result patched = whole ? apply_patch(prepared.rom, *choices.patch)
                                 : patch_result{{}, patch_problem{.fault = patch_fault::too_large}};
    if (patched.problem) {
      prepared.patch_refused = patched.problem;
      prepared.rom.clear();
      prepared.size = 0;
    } else {
      prepared.patched = true;
      prepared.rom = std::move(patched.rom);
      prepared.size = prepared.rom.size();
    }
  }
  prepared.facts = survey_rom(prepared.rom);
  prepared.crc = crc32_of(prepared.rom);
  return prepared;
}

}  // namespace brevanta
