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
};

// Deflates the cartridge area and the record of a DOL of `layout` from its
// bytes as they are written, in order from its first, whose area holds
// `rom_length` bytes of its ROM: the rest is passed over. The filler, the
// same byte in every DOL, is not deflated: it is made of the block deflated
// once, as often as it fits, and the rest deflated anew.
class own_pieces_tee {
 public:
  own_pieces_tee(const dol_layout& layout, std::uint64_t rom_length, piece_deflater& deflater,
                 dol_own_pieces& pieces);
  void take(std::span<const std::uint8_t> bytes);
  // True once the record, the last of the pieces, has been taken whole.
  bool complete() const { return record_done_; }

 private:
  void end_area();

  std::uint64_t rom_start_, rom_end_, area_end_, record_start_, record_end_;
  std::uint64_t position_ = 0;
  piece_deflater& deflater_;
  dol_own_pieces& pieces_;
  bool area_done_ = false;
  bool record_done_ = false;
};

// The same, read from `dol` at its start: a complete DOL's own pieces.
transfer deflate_own_pieces(byte_source& dol, const dol_layout& layout, std::uint64_t rom_length,
                            piece_deflater& deflater, dol_own_pieces& pieces);

// The CRC-32 of the whole DOL, from its pieces'.
std::uint32_t dol_crc(const segment_pieces& segments, const dol_own_pieces& own);

}  // namespace brevanta
