/*
 * Turns a named file into an intake the console can run from, by looking at its first bytes.
 * take_rom sorts the file with kind_of: an archive goes to from_archive, a patch is turned away,
 * and the rest is asked for a copier's layout. from_archive lists the entries, streams the only
 * ROM among them into a rom_capture and makes it plain if it was kept whole. A plain ROM leaves
 * with code as_it_is and no bytes.
 */
#include "intake/rom_intake.hpp"

#include "intake/archive_reader.hpp"
#include "intake/copier_dump.hpp"
#include "intake/rom_pipeline.hpp"

namespace brevanta {

namespace {

rom_intake from_archive(rom_intake intake, const archive_source& file, std::string_view name) {
  archive_reader reader(intake.kind, file, name);
  const archive_listing& listing = reader.listing();
  const auto failed = [&](const archive_problem& problem) {
    intake.code = rom_intake_code::archive_failed;
    intake.problem = problem;
    if (problem.entry) {
      intake.entry = listing.entries.at(*problem.entry);
      intake.entry_name = intake.entry.name;
    }
    // The lambda holds `intake` by reference, so without the move the ROM and the strings would be
    // copied into the result.
    return std::move(intake);
  };
  if (listing.problem) {
    return failed(*listing.problem);
  }
  const std::vector<std::size_t> roms = rom_entries(listing);
  if (roms.size() != 1) {
    intake.code = roms.empty() ? rom_intake_code::no_rom : rom_intake_code::several_roms;
    intake.rom_count = roms.size();
    return intake;
  }
  const std::size_t chosen = roms.front();
  rom_capture capture;
  std::optional<archive_problem> ended;
  reader.read_entries(
      {[chosen](std::size_t entry) { return entry == chosen; },
       [&](std::size_t, std::span<const std::uint8_t> piece) { capture.add(piece); },
       [&](std::size_t, const std::optional<archive_problem>& problem) { ended = problem; }});
  if (ended) {
    return failed(*ended);
  }
  rom_file unpacked = capture.take();
  intake.code = rom_intake_code::taken;
  intake.entry_name = listing.entries[chosen].name;
  intake.size = unpacked.size;
  // Only a whole ROM can be made plain; a larger one stays as its first bytes, with `size` still
  // the full count.
  if (unpacked.whole()) {
    plain_dump plain = make_plain(std::move(unpacked.bytes), intake.entry_name);
    intake.made_plain = plain.layout;
    intake.rom = std::move(plain.rom);
    // A copier's header is gone by now: 1,049,088 bytes unpacked become 1,048,576.
    intake.size = intake.rom.size();
  } else {
    intake.rom = std::move(unpacked.bytes);
  }
  return intake;
}

}  // namespace

rom_intake take_rom(const archive_source& file, std::string_view name) {
  rom_intake intake;
  std::vector<std::uint8_t> start(kind_examined_size);
  // A file shorter than the examined size leaves `start` at what was read, so that kind_of sees no
  // padding zeros.
  start.resize(file.read(0, start));
  intake.kind = kind_of(start, name);
  if (is_archive(intake.kind)) {
    return from_archive(std::move(intake), file, name);
  }
  if (is_patch(intake.kind)) {
    intake.code = rom_intake_code::patch;
    return intake;
  }
  const copier_layout layout = copier_layout_of(file.read, file.size, name);
  if (layout == copier_layout::none) {
    return intake;
  }
  // A dump is at most the largest cartridge and its header: held whole to be made plain.
  std::vector<std::uint8_t> dump(static_cast<std::size_t>(file.size));
  if (file.read(0, dump) != dump.size()) {
    return intake;  // read as it is, the read's own failure is told
  }
  plain_dump plain = make_plain(std::move(dump), name);
  intake.code = rom_intake_code::taken;
  intake.made_plain = plain.layout;
  intake.rom = std::move(plain.rom);
  intake.size = intake.rom.size();
  return intake;
}

}  // namespace brevanta
