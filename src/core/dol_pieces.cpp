/*
 * Builds a DOL's deflate stream from pieces that are compressed separately and can be joined byte
 * for byte. deflate_segments compresses the data file's three segments, while own_pieces_sink
 * listens to the writes of a DOL being made and compresses just the cartridge area and the record.
 * Both work through a piece_deflater, which holds one piece at a time: begin, then add as often as
 * needed, then end, before another piece may begin. Each piece carries the CRC and size of its
 * uncompressed bytes, from which dol_crc works out the checksum of the whole without going over
 * the data again.
 */
#include "core/dol_pieces.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace brevanta {

namespace {

// How much is deflated at a time.
constexpr std::uint64_t read_block_size = 512 * 1024;

// Raw deflate, with no zlib header: the zip's own records frame it.
constexpr int raw_window_bits = -15;
constexpr int memory_level = 8;
constexpr int fastest = 1;
// zlib takes counts of at most this in one call.
constexpr std::size_t max_call_size = std::size_t{1} << 30;
// Filler bytes deflated at once: a quarter of a MiB deflates in some 1,165 bytes.
constexpr std::size_t filler_block_size = 256 * 1024;

// Puts `piece` behind `to`, as one piece of both.
void append(deflated_piece& to, const deflated_piece& piece) {
  // Joining the raw bytes works because `piece` was begun on a reset stream, so it refers to
  // nothing before itself, and because `to` ended with a full flush on a byte boundary. `to` must
  // not be open in the deflater.
  to.data.insert(to.data.end(), piece.data.begin(), piece.data.end());
  to.crc = static_cast<std::uint32_t>(
      crc32_combine(to.crc, piece.crc, static_cast<z_off_t>(piece.size)));
  to.size += piece.size;
}

// `count` bytes of `value`, at most a block, deflated as one piece.
void deflate_filler(std::uint8_t value, std::uint64_t count, piece_deflater& deflater,
                    deflated_piece& piece) {
  static const std::vector<std::uint8_t> filler(filler_block_size, filler_byte);
  const std::vector<std::uint8_t> other = value == filler_byte
                                              ? std::vector<std::uint8_t>{}
                                              : std::vector<std::uint8_t>(filler_block_size, value);
  const std::vector<std::uint8_t>& block = value == filler_byte ? filler : other;
  deflater.begin(piece);
  // A count above filler_block_size would reach past the block; callers pass either a full block
  // or the remainder of one.
  deflater.add(std::span(block).first(static_cast<std::size_t>(count)));
  deflater.end(false);
}

// Reads `count` bytes of `from`, as many as it holds, handing each chunk to `take`.
template <typename Take>
transfer read_through(byte_source& from, std::uint64_t count, Take take) {
  while (count > 0) {
    const auto chunk =
        from.read(static_cast<std::size_t>(std::min<std::uint64_t>(count, read_block_size)));
    if (chunk.empty()) {
      return ending_of(from);
    }
    take(chunk);
    count -= chunk.size();
  }
  return transfer::complete;
}

transfer deflate_piece(byte_source& from, std::uint64_t count, bool last, piece_deflater& deflater,
                       deflated_piece& piece) {
  deflater.begin(piece);
  const transfer outcome =
      read_through(from, count, [&](std::span<const std::uint8_t> chunk) { deflater.add(chunk); });
  // The piece is ended even when the input stopped early, so that the deflater is free for the
  // next one.
  deflater.end(last);
  return outcome;
}

}  // namespace

piece_deflater::piece_deflater() {
  if (deflateInit2(&stream_, fastest, Z_DEFLATED, raw_window_bits, memory_level,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    // The destructor does not run after a throw from here, and zlib keeps no memory when its setup
    // fails.
    throw std::bad_alloc();
  }
}

piece_deflater::~piece_deflater() {
  deflateEnd(&stream_);
}

void piece_deflater::begin(deflated_piece& piece) {
  // Nothing of the piece before is looked back at.
  deflateReset(&stream_);
  // Clearing keeps the vector's capacity, which is what lets the next DOL reuse the storage.
  piece.data.clear();
  piece.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  piece.size = 0;
  piece_ = &piece;
}

// Needs a piece begun and not yet ended. zlib counts input in a uInt, so larger spans are split;
// the size is added once for the whole span.
void piece_deflater::add(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += max_call_size) {
    const auto part = bytes.subspan(at, std::min(max_call_size, bytes.size() - at));
    piece_->crc =
        static_cast<std::uint32_t>(crc32(piece_->crc, part.data(), static_cast<uInt>(part.size())));
    deflate_with(part, Z_NO_FLUSH);
  }
  piece_->size += bytes.size();
}

void piece_deflater::end(bool last) {
  // No new input is given: this pushes out what zlib still holds. The full flush also makes zlib
  // forget its history, while Z_FINISH writes the block that closes the stream, after which no
  // piece can follow.
  deflate_with({}, last ? Z_FINISH : Z_FULL_FLUSH);
  piece_ = nullptr;
}

void piece_deflater::deflate_with(std::span<const std::uint8_t> bytes, int flush) {
  std::vector<std::uint8_t>& out = piece_->data;
  stream_.next_in = const_cast<Bytef*>(bytes.data());
  stream_.avail_in = static_cast<uInt>(bytes.size());
  // Room for all of it at once, so that a piece's storage reaches its size
  // once and is used again for the next DOL.
  const std::size_t room = deflateBound(&stream_, stream_.avail_in) + 16;
  // Output room used up to the last byte means zlib may hold more, so the loop goes on until some
  // is left over. Each turn grows the vector by `room` and then trims it to what was really
  // written.
  do {
    const std::size_t held = out.size();
    out.resize(held + room);
    stream_.next_out = out.data() + held;
    stream_.avail_out = static_cast<uInt>(room);
    deflate(&stream_, flush);
    out.resize(held + room - stream_.avail_out);
  } while (stream_.avail_out == 0 || stream_.avail_in > 0);
}

transfer deflate_segments(byte_source& data_file, const data_file_header& header,
                          piece_deflater& deflater, segment_pieces& pieces) {
  const dol_layout layout = dol_layout_of(header);
  transfer outcome = deflate_piece(data_file, layout.head, false, deflater, pieces.head);
  const transfer middle = deflate_piece(data_file, layout.middle, false, deflater, pieces.middle);
  const transfer tail = deflate_piece(data_file, layout.tail, true, deflater, pieces.tail);
  // The first ending that is not complete wins: a complete head, a middle that failed to read and
  // a tail that ended give input_failed.
  for (const transfer later : {middle, tail}) {
    outcome = outcome == transfer::complete ? later : outcome;
  }
  return outcome;
}

// The sink's functions capture `this`, so the object must stay where it is, and the deflater must
// serve nobody else until finish(). Writes are always accepted; a wrong order is only noted, and
// finish() reports it.
own_pieces_sink::own_pieces_sink(piece_deflater& deflater, dol_own_pieces& pieces)
    : deflater_(deflater), pieces_(pieces) {
  sink_ = {.write =
               [this](dol_piece piece, std::span<const std::uint8_t> bytes) {
                 enter(piece);
                 if (piece == dol_piece::cartridge_area && area_filled_) {
                   out_of_order_ = true;  // ROM bytes after the filler: not a DOL's area
                 }
                 if (deflating_) {
                   deflater_.add(bytes);
                 }
                 return true;
               },
           .fill =
               [this](dol_piece piece, std::uint8_t value, std::uint64_t count) {
                 enter(piece);
                 if (piece == dol_piece::cartridge_area) {
                   fill(value, count);
                 } else if (deflating_) {
                   out_of_order_ = true;  // only the area holds filler
                 }
                 return true;
               },
           .error = [] { return 0; }};
}

// Pieces are told apart only by the change of name from one call to the next. An empty middle
// segment makes no call at all, so the record then follows the area directly, and leave() still
// closes the area.
void own_pieces_sink::enter(dol_piece piece) {
  if (piece == current_) {
    return;
  }
  leave();
  current_ = piece;
  if (piece == dol_piece::cartridge_area || piece == dol_piece::cartridge_record) {
    deflater_.begin(piece == dol_piece::cartridge_area ? pieces_.cartridge_area
                                                       : pieces_.cartridge_record);
    deflating_ = true;
  }
}

void own_pieces_sink::leave() {
  if (deflating_) {
    deflater_.end(false);
    deflating_ = false;
  }
  area_done_ = area_done_ || current_ == dol_piece::cartridge_area;
  record_done_ = record_done_ || current_ == dol_piece::cartridge_record;
}

// A ROM of 3,000,000 bytes leaves 1,194,304 bytes of filler: four copies of the 262,144-byte block
// and a rest of 145,728. The ROM's part must be ended first, since making filler uses the same
// deflater and appending needs a finished piece.
void own_pieces_sink::fill(std::uint8_t value, std::uint64_t count) {
  // The ROM's bytes end where the filler begins.
  if (deflating_) {
    deflater_.end(false);
    deflating_ = false;
  }
  area_filled_ = true;
  // The size tells whether a block has been made yet; filler_value alone cannot, as its starting 0
  // is also a possible filler.
  if (pieces_.filler_block.size == 0 || pieces_.filler_value != value) {
    deflate_filler(value, filler_block_size, deflater_, pieces_.filler_block);
    pieces_.filler_value = value;
  }
  for (; count >= filler_block_size; count -= filler_block_size) {
    append(pieces_.cartridge_area, pieces_.filler_block);
  }
  if (count > 0) {
    // The rest gets a piece of its own, because beginning on the cartridge area would clear the
    // ROM data already there.
    deflate_filler(value, count, deflater_, pieces_.filler_rest);
    append(pieces_.cartridge_area, pieces_.filler_rest);
  }
}

bool own_pieces_sink::finish() {
  // When the tail segment is empty nothing is written after the record, so it is here that the
  // record gets its closing flush.
  leave();
  current_ = dol_piece::tail;
  return area_done_ && record_done_ && !out_of_order_;
}

std::uint32_t dol_crc(const segment_pieces& segments, const dol_own_pieces& own) {
  uLong crc = segments.head.crc;
  // Combining CRCs depends on order, so the pieces are listed as they stand in the DOL, starting
  // from the head's CRC. An empty piece has size 0 and leaves the result unchanged.
  for (const deflated_piece* piece :
       {&own.cartridge_area, &segments.middle, &own.cartridge_record, &segments.tail}) {
    crc = crc32_combine(crc, piece->crc, static_cast<z_off_t>(piece->size));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace brevanta
