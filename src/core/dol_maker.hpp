// One DOL made from a ROM and the data file, into a sink, with no console:
// the outcome says how it ended, and a front-end puts that in its own words
// (the console's dialogue, or the web page in its reader's language).
#pragma once

#include <cstdint>

#include "core/byte_io.hpp"
#include "core/data_file.hpp"

namespace brevanta {

// Every way a DOL's making ends; the values stay the same from release to
// release, as the web page names them.
enum class dol_outcome_code : std::uint8_t {
  made = 0,                       // the DOL is whole
  rom_unreadable = 1,             // reading the ROM failed (`error`)
  rom_empty = 2,                  // the ROM holds no byte: its DOL would be filler alone
  data_file_empty = 3,            // the data file holds no byte
  data_file_unreadable = 4,       // reading the data file failed (`error`)
  data_file_ended_in_header = 5,  // shorter than its 16-byte header
  data_file_ended_in_head = 6,    // it ends inside or right behind the head segment
  data_file_ended_in_middle = 7,  // it ends inside or right behind the middle segment
  data_file_ended_in_tail = 8,    // it ends inside the tail segment
  dol_unwritable = 9,             // writing the DOL failed (`error`)
};

// The step a DOL's making was in when it ended.
enum class dol_step : std::uint8_t {
  inputs,            // looking at the inputs, before any byte of the DOL
  header,            // the data file's header
  head,              // the head segment
  cartridge_area,    // the ROM and the filler
  middle,            // the middle segment
  cartridge_record,  // the record
  tail,              // the tail segment; a DOL made whole ends here too
};

struct dol_outcome {
  dol_outcome_code code = dol_outcome_code::made;
  dol_step step = dol_step::inputs;
  int error = 0;              // the system's error number, for the unreadable and unwritable codes
  std::uint64_t written = 0;  // the bytes the sink took
  std::int32_t rom_in_area = 0;       // the ROM's bytes in the cartridge area
  bool rom_larger_than_area = false;  // and the ROM had more, which the DOL leaves out
  data_file_header header{};          // as read; all zero before the header step ends
};

// The inputs as they stand before any byte is written: made when each has a
// first byte (left unread), else the first code that stops the DOL.
dol_outcome check_rom(byte_source& rom);
dol_outcome check_data_file(byte_source& data_file);

// The data file's header, read from its first byte: made with `header` set,
// or the code that stops the DOL.
dol_outcome read_header(byte_source& data_file);

// The DOL of `header` (already read from `data_file`, which stands right
// behind it) and `rom`, written into `dol` from its first byte.
dol_outcome write_dol(const data_file_header& header, byte_source& data_file, byte_source& rom,
                      dol_sink& dol);

// All of it: the ROM checked, then the data file, its header read, and the DOL written.
dol_outcome make_dol(byte_source& rom, byte_source& data_file, dol_sink& dol);

}  // namespace brevanta
