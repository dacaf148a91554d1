/*
 * Runs the making of a DOL from start to end and turns each way it can stop into an outcome with a
 * code, a step and an error number. make_dol checks both inputs, reads the header and hands over
 * to write_dol, which alternates between the data file's segments and the pieces made from the
 * ROM. The step is set before each piece is begun, because the code for a data file that ends
 * early is chosen from it. An outcome whose code is left at its default means success so far.
 */
#include "core/dol_maker.hpp"

#include "core/dol_image.hpp"

namespace brevanta {

namespace {

// The error number means something only once has_more() has given false, so it is asked for after
// that. A number of 0 then tells an empty input from one that cannot be read.
dol_outcome first_byte_check(byte_source& input, dol_outcome_code empty,
                             dol_outcome_code unreadable) {
  if (input.has_more()) {
    return {};
  }
  const int error = input.error();
  return {.code = error != 0 ? unreadable : empty, .error = error};
}

// The code of a data file that gave no more bytes in `step`.
dol_outcome_code data_file_ended(dol_step step) {
  switch (step) {
    case dol_step::header:
      return dol_outcome_code::data_file_ended_in_header;
    case dol_step::head:
      return dol_outcome_code::data_file_ended_in_head;
    case dol_step::tail:
      return dol_outcome_code::data_file_ended_in_tail;
    // In practice this is the middle segment: the cartridge area takes an early end of the ROM as
    // normal, and writing the record reads no input.
    default:
      return dol_outcome_code::data_file_ended_in_middle;
  }
}

}  // namespace

dol_outcome check_rom(byte_source& rom) {
  return first_byte_check(rom, dol_outcome_code::rom_empty, dol_outcome_code::rom_unreadable);
}

dol_outcome check_data_file(byte_source& data_file) {
  return first_byte_check(data_file, dol_outcome_code::data_file_empty,
                          dol_outcome_code::data_file_unreadable);
}

dol_outcome read_header(byte_source& data_file) {
  const header_read read = read_data_file_header(data_file);
  if (read.outcome == transfer::complete) {
    return {.step = dol_step::header, .header = read.header};
  }
  const bool failed = read.outcome == transfer::input_failed;
  return {.code = failed ? dol_outcome_code::data_file_unreadable
                         : dol_outcome_code::data_file_ended_in_header,
          .step = dol_step::header,
          .error = failed ? data_file.error() : 0};
}

dol_outcome write_dol(const data_file_header& header, byte_source& data_file, byte_source& rom,
                      dol_sink& dol) {
  // The lambdas below hold this by reference, so the count of written bytes is already in place
  // whenever a failure returns a copy of it.
  dol_outcome outcome{.step = dol_step::head, .header = header};
  // Every byte the sink takes is counted on its way.
  dol_sink counted{.write =
                       [&](dol_piece piece, std::span<const std::uint8_t> bytes) {
                         const bool taken = dol.write(piece, bytes);
                         // A refused call adds nothing, even if the sink behind it took some of
                         // the bytes before giving up.
                         outcome.written += taken ? bytes.size() : 0;
                         return taken;
                       },
                   .fill =
                       [&](dol_piece piece, std::uint8_t value, std::uint64_t count) {
                         // A ROM of 4 MiB or more leaves no room for filler; the request for 0
                         // bytes then succeeds here without reaching the sink.
                         const bool taken = count == 0 || dol.fill(piece, value, count);
                         outcome.written += taken ? count : 0;
                         return taken;
                       },
                   .error = dol.error};
  const auto stopped = [&](transfer ending, byte_source& input, dol_outcome_code unreadable) {
    switch (ending) {
      case transfer::output_failed:
        outcome.code = dol_outcome_code::dol_unwritable;
        outcome.error = dol.error();
        break;
      case transfer::input_failed:
        outcome.code = unreadable;
        outcome.error = input.error();
        break;
      default:
        outcome.code = data_file_ended(outcome.step);
        break;
    }
    return outcome;
  };
  const auto data_file_stopped = [&](transfer ending) {
    return stopped(ending, data_file, dol_outcome_code::data_file_unreadable);
  };

  transfer ending = copy_segment(data_file, counted, header.head_length, segment::head);
  if (ending != transfer::complete) {
    return data_file_stopped(ending);
  }
  outcome.step = dol_step::cartridge_area;
  const cartridge_area area = write_cartridge_area(rom, counted);
  if (area.outcome != transfer::complete) {
    return stopped(area.outcome, rom, dol_outcome_code::rom_unreadable);
  }
  outcome.rom_in_area = area.record.rom_length;
  outcome.rom_larger_than_area = area.rom_larger_than_area;

  outcome.step = dol_step::middle;
  ending = copy_segment(data_file, counted, header.middle_length, segment::middle);
  if (ending != transfer::complete) {
    return data_file_stopped(ending);
  }
  outcome.step = dol_step::cartridge_record;
  // The record could not be written sooner: its place is behind the middle segment, though its
  // contents were settled when the area was written.
  ending = write_cartridge_record(counted, area.record);
  if (ending != transfer::complete) {
    // The record can fail only on output, so this reports the sink's error and does not consult
    // the data file.
    return data_file_stopped(ending);
  }
  outcome.step = dol_step::tail;
  ending = copy_segment(data_file, counted, header.tail_length, segment::tail);
  if (ending != transfer::complete) {
    return data_file_stopped(ending);
  }
  return outcome;
}

dol_outcome make_dol(byte_source& rom, byte_source& data_file, dol_sink& dol) {
  // The order decides which problem is reported when there are several. An unreadable ROM comes
  // first, then anything wrong with the data file, and an empty ROM last: with both inputs empty
  // the outcome is data_file_empty.
  dol_outcome rom_check = check_rom(rom);
  if (rom_check.code == dol_outcome_code::rom_unreadable) {
    return rom_check;
  }
  if (dol_outcome check = check_data_file(data_file); check.code != dol_outcome_code::made) {
    return check;
  }
  if (rom_check.code != dol_outcome_code::made) {
    return rom_check;
  }
  const dol_outcome header = read_header(data_file);
  if (header.code != dol_outcome_code::made) {
    return header;
  }
  return write_dol(header.header, data_file, rom, dol);
}

}  // namespace brevanta
