// A DOL as a zip entry holds it: the pieces of one raw deflate stream, in
// the DOL's order, each deflated on its own and ended by a full flush
// (byte-aligned, and nothing in a later piece refers back into it), the last
// one by the stream's end. The data file's segments, the same in every DOL
// that it makes, are deflated once; each DOL deflates only its cartridge
// area and record.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_io.hpp"
#include "core/data_file.hpp"
#include "core/dol_image.hpp"

namespace brevanta {

struct deflated_piece {
  std::vector<std::uint8_t> data;  // raw deflate
  std::uint32_t crc = 0;           // the CRC-32 of the bytes deflated
  std::uint64_t size = 0;          // how many bytes were deflated
};

// One deflate stream at level 1, used again for every piece, so that its
// memory is taken once; a piece's storage is kept from one DOL to the next.
class piece_deflater {
 public:
  piece_deflater();
  ~piece_deflater();
  piece_deflater(const piece_deflater&) = delete;
  piece_deflater& operator=(const piece_deflater&) = delete;

  // Starts `piece` anew; add() deflates its bytes, end() ends it.
  void begin(deflated_piece& piece);
  void add(std::span<const std::uint8_t> bytes);
  // `last`: the piece ends the stream, as the tail segment does every DOL's.
  void end(bool last);

 private:
  void deflate_with(std::span<const std::uint8_t> bytes, int flush);

  z_stream stream_{};
  deflated_piece* piece_ = nullptr;
};

// The three segments, deflated once for every DOL of a data file.
struct segment_pieces {
  deflated_piece head;
  deflated_piece middle;
  deflated_piece tail;
};

// Deflates the segments from `data_file`, read just past its header. A
// segment that the file cuts short is deflated as far as it goes: no DOL of
// such a data file is ever complete.
transfer deflate_segments(byte_source& data_file, const data_file_header& header,
                          piece_deflater& deflater, segment_pieces& pieces);

// What each DOL adds between the segments; the filler's block is deflated
// once, for every DOL.
struct dol_own_pieces {
  deflated_piece cartridge_area;
  deflated_piece cartridge_record;
  deflated_piece filler_block;
  deflated_piece filler_rest;
  std::uint8_t filler_value = 0;  // the byte that filler_block is made of, once made
};

// A sink that deflates a DOL's cartridge area and record as make_dol writes
// them; the segments' bytes pass untouched, as they are deflated once for
// every DOL (deflate_segments). The filler, the same byte in every DOL, is
// not deflated anew: it is made of the block deflated once, as often as it
// fits, and the rest deflated anew.
class own_pieces_sink {
 public:
  own_pieces_sink(piece_deflater& deflater, dol_own_pieces& pieces);
  own_pieces_sink(const own_pieces_sink&) = delete;
  own_pieces_sink& operator=(const own_pieces_sink&) = delete;

  // What make_dol writes into; valid while this lives.
  dol_sink& sink() { return sink_; }
  // Ends the piece being deflated: true once the area and the record are both whole.
  bool finish();

 private:
  void enter(dol_piece piece);
  void leave();
  void fill(std::uint8_t value, std::uint64_t count);

  piece_deflater& deflater_;
  dol_own_pieces& pieces_;
  dol_sink sink_;
  dol_piece current_ = dol_piece::head;
  bool deflating_ = false;    // a piece is begun in the deflater
  bool area_filled_ = false;  // the area's filler is in: no ROM byte may follow it
  bool area_done_ = false;
  bool record_done_ = false;
  bool out_of_order_ = false;
};

// The CRC-32 of the whole DOL, from its pieces'.
std::uint32_t dol_crc(const segment_pieces& segments, const dol_own_pieces& own);

}  // namespace brevanta
