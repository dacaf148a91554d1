/*
 * Turns the result of the intake into the words that the dialogue prints. A reason is a phrase
 * without a full stop, since the dialogue puts it after "Could not read the ROM file" and a colon,
 * and an empty reason lets the run go on. The outcome code picks the sentence first; a failed
 * archive is then told by its fault, and a fault of one entry by what that entry's support says.
 * Entry names pass through shown here, so a control character in an archive cannot reach the
 * console.
 */
#include "console/intake_lines.hpp"

#include "console/shown_name.hpp"

namespace brevanta {

namespace {

std::string kind_name(file_kind kind) {
  switch (kind) {
    case file_kind::zip:
      return "zip";
    case file_kind::seven_zip:
      return "7z";
    case file_kind::gzip:
      return "gzip";
    case file_kind::rar:
      return "RAR";
    case file_kind::xz:
      return "xz";
    case file_kind::bzip2:
      return "bzip2";
    case file_kind::zstandard:
      return "Zstandard";
    case file_kind::tar:
      return "tar";
    case file_kind::ips:
      return "IPS";
    case file_kind::bps:
      return "BPS";
    case file_kind::ups:
      return "UPS";
    case file_kind::vcdiff:
      return "xdelta";
    default:
      return "";
  }
}

// The kind's name after "a" or "an", as it is said: "an IPS", "an xz", "a UPS".
std::string a_kind(file_kind kind) {
  // The first letter is read without a test, so the kind must be one that kind_name has a name
  // for.
  const std::string name = kind_name(kind);
  return (name.front() == 'I' || name.front() == 'x' ? "an " : "a ") + name;
}

// Why an archive gives no ROM, as the reason of the line that names it.
std::string archive_reason(const rom_intake& intake) {
  const std::string rom = "Its ROM " + shown(intake.entry_name);
  // With no entry name the fault is told of the archive as a whole, so the sentence starts with
  // "It" instead of "Its ROM".
  const bool of_entry = !intake.entry_name.empty();
  switch (intake.problem.fault) {
    case archive_fault::not_this_kind:
      return "It is not " + a_kind(intake.kind) + " file, whatever its name says";
    case archive_fault::truncated:
      return of_entry ? rom + " is cut short: the archive ends before it" : "It is cut short";
    case archive_fault::damaged:
      return of_entry ? rom + " is damaged" : "It is damaged";
    case archive_fault::check_failed:
      return (of_entry ? rom : std::string("It")) + " does not match its CRC-32: it is damaged";
    case archive_fault::unsupported:
      // A 7z file is refused here for how its list is packed, other kinds for what they are: a RAR
      // file gives "It is a RAR archive, which this program does not read; unpack it first".
      return intake.kind == file_kind::seven_zip
                 ? "Its list of files is packed by a method this program does not read"
                 : "It is " + a_kind(intake.kind) +
                       " archive, which this program does not read; unpack it first";
    case archive_fault::encrypted_headers:
      return "Its list of files is encrypted; unpack it with its password first";
    case archive_fault::too_much_memory:
      return "It needs more memory to unpack than this program takes; unpack it first";
    case archive_fault::in_volumes:
      return "It is one volume of an archive in several files; join them first";
    case archive_fault::trailing_bytes:
      return "It has bytes after its end that belong to no part of it";
    // The one fault that leaves this switch without a sentence: the entry's support below tells
    // why. Those sentences all start with the entry's name, so it has to be set.
    case archive_fault::unreadable_entry:
      break;
  }
  switch (intake.entry.support) {
    case entry_support::encrypted:
      return rom + " is encrypted; unpack it with its password first";
    case entry_support::unsupported_method:
      return rom + " is packed with " + intake.entry.method +
             ", which this program does not read; unpack it first";
    case entry_support::dictionary_too_large:
      return rom + " needs a window of more than 256 MiB to unpack; unpack it first";
    default:
      return rom + " is damaged";
  }
}

}  // namespace

std::string intake_reason(const rom_intake& intake) {
  switch (intake.code) {
    case rom_intake_code::several_roms:
      return "It holds " + std::to_string(intake.rom_count) +
             " ROMs; unpack it and name one of them";
    case rom_intake_code::no_rom:
      return "It holds no ROM";
    case rom_intake_code::patch:
      return "It is " + a_kind(intake.kind) +
             " patch, not a ROM; apply it to its ROM first, then name the patched ROM";
    case rom_intake_code::archive_failed:
      return archive_reason(intake);
    case rom_intake_code::taken:
      // A ROM of no bytes was taken without a fault, yet needs a reason here, or the run would go
      // on to make a DOL without a ROM.
      return intake.size == 0 ? "Its ROM " + shown(intake.entry_name) + " is an empty file" : "";
    case rom_intake_code::as_it_is:
      break;
  }
  return {};
}

// The text of dump is added as it comes, so the caller must have passed its names through shown,
// as in "game.smd in games.zip".
std::string made_plain_line(copier_layout layout, const std::string& dump) {
  switch (layout) {
    case copier_layout::headered:
      return dump +
             " is a copier's dump: its ROM goes into the DOL without the copier's 512 bytes.";
    case copier_layout::interleaved:
      return dump +
             " is a Super Magic Drive's dump: its ROM goes into the DOL without its 512 bytes, its "
             "blocks put in order.";
    case copier_layout::multi_game_doctor:
      return dump +
             " is a Multi Game Doctor's dump: its ROM goes into the DOL, its halves put in "
             "order.";
    case copier_layout::none:
      break;
  }
  return {};
}

}  // namespace brevanta
