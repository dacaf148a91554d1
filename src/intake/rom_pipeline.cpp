/*
 * Carries a ROM from gathered bytes to what the run gets: rom_capture collects it, and prepare_rom
 * makes it plain, patches it and surveys the result. apply_patch picks the format's own routine
 * from patch_kind_of. For a copier's dump a patch may fit either the dump or its plain ROM, so
 * prepare_rom keeps both and decides between them. Problems travel as values inside patch_result,
 * and a refused patch leaves an empty ROM.
 */
#include "intake/rom_pipeline.hpp"

#include <algorithm>
#include <utility>

#include "intake/bps_patch.hpp"
#include "intake/crc32.hpp"
#include "intake/file_kind.hpp"
#include "intake/ips_patch.hpp"

namespace brevanta {

void rom_capture::add(std::span<const std::uint8_t> piece) {
  // The inner min keeps the subtraction from wrapping. With a limit of 100 and 90 bytes kept, a
  // piece of 30 adds 10 bytes but 30 to the size, so whole() is false from then on.
  const std::uint64_t room = limit_ - std::min<std::uint64_t>(limit_, file_.bytes.size());
  const auto kept =
      piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size())));
  file_.bytes.insert(file_.bytes.end(), kept.begin(), kept.end());
  file_.size += piece.size();
}

rom_file rom_capture::take() {
  // The exchange leaves an empty file with size 0, so a next file would be counted from its start.
  return std::exchange(file_, {});
}

patch_kind patch_kind_of(std::span<const std::uint8_t> patch, std::string_view name) {
  switch (kind_of(patch.first(std::min(patch.size(), kind_examined_size)), name)) {
    case file_kind::ips:
      return patch_kind::ips;
    case file_kind::bps:
      return patch_kind::bps;
    case file_kind::ups:
      return patch_kind::ups;
    case file_kind::vcdiff:
      return patch_kind::vcdiff;
    default:
      return patch_kind::unknown;
  }
}

patch_result apply_patch(std::span<const std::uint8_t> rom, std::span<const std::uint8_t> patch,
                         std::string_view patch_name) {
  const patch_kind kind = patch_kind_of(patch, patch_name);
  switch (kind) {
    case patch_kind::ips:
      return apply_ips(rom, patch);
    case patch_kind::bps:
      return apply_bps(rom, patch);
    case patch_kind::ups:
    case patch_kind::vcdiff:
      return {{}, patch_problem{.fault = patch_fault::not_applied, .kind = kind}};
    case patch_kind::unknown:
      break;
  }
  return {{}, patch_problem{.fault = patch_fault::not_a_patch}};
}

namespace {

// The ROM that a patch for a dump as it was makes: the patched dump made plain.
struct dump_patched {
  patch_result result;
  copier_layout layout = copier_layout::none;
};

dump_patched patch_the_dump(std::span<const std::uint8_t> dump, std::span<const std::uint8_t> patch,
                            const rom_choices& choices) {
  patch_result patched = apply_patch(dump, patch, choices.patch_name);
  if (patched.problem) {
    // The problem goes back as it is; there is no patched dump to make plain.
    return {std::move(patched), copier_layout::none};
  }
  plain_dump plain = make_plain(std::move(patched.rom), choices.file_name);
  return {{std::move(plain.rom), std::nullopt}, plain.layout};
}

// Whether an IPS for a dump was made for the dump as it was (see prepare_rom).
bool ips_is_for_the_dump(std::span<const std::uint8_t> dump, std::span<const std::uint8_t> plain,
                         std::span<const std::uint8_t> patch, const patch_result& on_plain,
                         const patch_result& on_dump) {
  if (on_dump.problem || on_plain.problem) {
    // Only a patch that applies to the dump and not to the plain ROM is the dump's. When both fail
    // this is false, so the plain ROM's problem is the one told.
    return !on_dump.problem;
  }
  const bool plain_sound = survey_rom(on_plain.rom).checksum_matches();
  const bool dump_sound = survey_rom(on_dump.rom).checksum_matches();
  if (plain_sound != dump_sound) {
    return dump_sound;
  }
  // Strictly fewer, so a tie goes to the plain ROM.
  return ips_bytes_already_there(dump, patch) < ips_bytes_already_there(plain, patch);
}

}  // namespace

prepared_rom prepare_rom(rom_file file, const rom_choices& choices) {
  prepared_rom prepared;
  // Asked before the bytes are moved out, since whole() compares their count with the size.
  const bool whole = file.whole();
  prepared.size = file.size;
  prepared.rom = std::move(file.bytes);
  // The dump as it was, while a patch may have been made for it.
  std::vector<std::uint8_t> dump;
  if (whole && choices.make_plain) {
    if (choices.patch) {
      // A copy, because make_plain takes the bytes; without a patch it would be memory for
      // nothing.
      dump = prepared.rom;
    }
    plain_dump plain = make_plain(std::move(prepared.rom), choices.file_name);
    prepared.made_plain = plain.layout;
    prepared.rom = std::move(plain.rom);
    prepared.size = prepared.rom.size();
  }
  if (choices.patch) {
    patch_result patched;
    if (!whole) {
      patched = {{}, patch_problem{.fault = patch_fault::too_large}};
    } else if (prepared.made_plain == copier_layout::none) {
      patched = apply_patch(prepared.rom, *choices.patch, choices.patch_name);
    } else {
      // For a dump the plain ROM is tried first. A BPS whose source is the dump then replaces that
      // result, whether it failed or not; an IPS is applied both ways and the two results are
      // compared.
      const patch_kind kind = patch_kind_of(*choices.patch, choices.patch_name);
      patched = apply_patch(prepared.rom, *choices.patch, choices.patch_name);
      if (kind == patch_kind::bps && is_bps_source(dump, *choices.patch)) {
        patched = patch_the_dump(dump, *choices.patch, choices).result;
        prepared.patched_as_dumped = true;
      } else if (kind == patch_kind::ips) {
        dump_patched on_dump = patch_the_dump(dump, *choices.patch, choices);
        if (ips_is_for_the_dump(dump, prepared.rom, *choices.patch, patched, on_dump.result)) {
          patched = std::move(on_dump.result);
          prepared.patched_as_dumped = true;
        }
      }
    }
    if (patched.problem) {
      prepared.patch_refused = patched.problem;
      // The refusal of a patch tried on the dump must not leave the flag set.
      prepared.patched_as_dumped = false;
      prepared.rom.clear();
      prepared.size = 0;
    } else {
      prepared.patched = true;
      prepared.rom = std::move(patched.rom);
      prepared.size = prepared.rom.size();
    }
  }
  // Surveyed last, so the facts and the CRC-32 are of the patched bytes, or of an empty ROM after
  // a refusal.
  prepared.facts = survey_rom(prepared.rom);
  prepared.crc = crc32_of(prepared.rom);
  return prepared;
}

}  // namespace brevanta
