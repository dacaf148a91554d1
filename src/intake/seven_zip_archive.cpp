/*
 * Lists and unpacks 7z archives with 7-Zip's own header reader, decoders and filters. The
 * constructor reads the headers once: plan_folder turns the folders' coders into plans, and the
 * listing takes its entries' support from these. read_entries later walks the entries in order,
 * and read_folder unpacks a folder only if a wanted entry in it has bytes. Those bytes run from
 * pack_reader through the decoder's window and filter_stage to a callback that cuts them into
 * entries and sums their CRC-32. A folder is one stream, so reaching an entry means unpacking what
 * stands before it.
 */
#include "intake/seven_zip_archive.hpp"

#include <7z.h>
#include <Bra.h>
#include <Delta.h>
#include <Lzma2Dec.h>
#include <LzmaDec.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "intake/crc32.hpp"
#include "text/utf8.hpp"

namespace brevanta {

namespace {

// 7-Zip's method IDs.
enum method_id : std::uint32_t {
  copy_method = 0,
  delta_filter = 3,
  arm64_filter = 0xA,
  riscv_filter = 0xB,
  lzma2_method = 0x21,
  lzma_method = 0x30101,
  x86_filter = 0x3030103,
  bcj2_filter = 0x303011B,
  ppc_filter = 0x3030205,
  ia64_filter = 0x3030401,
  arm_filter = 0x3030501,
  armt_filter = 0x3030701,
  sparc_filter = 0x3030805,
  ppmd_method = 0x30401,
  deflate_method = 0x40108,
  deflate64_method = 0x40109,
  bzip2_method = 0x40202,
  aes_method = 0x6F10701,
  swap2_filter = 0x20302,
  swap4_filter = 0x20304,
  alpha_filter = 0x3030301,
  m68_filter = 0x3030605,
  lzham_method = 0x4F71001,
  zstd_method = 0x4F71101,
  brotli_method = 0x4F71102,
  lz4_method = 0x4F71104,
  lz5_method = 0x4F71105,
  lizard_method = 0x4F71106,
};

constexpr std::size_t lzma_props_size = 5;
// LzmaDec takes any smaller dictionary as this one.
constexpr std::uint64_t smallest_lzma_dictionary = 4096;
// The property byte for a dictionary of 4 GiB less one byte; a larger value is refused in
// plan_folder.
constexpr unsigned largest_lzma2_prop = 40;
// Serves CLookToRead2 while the headers are read; the folders' data goes through pack_reader
// instead.
constexpr std::size_t lookahead_size = 64 * 1024;
constexpr std::size_t pack_buffer_size = 256 * 1024;
// Must be larger than the few bytes a branch filter can hold back, or a full buffer could convert
// nothing and filter_stage::add would go on without end.
constexpr std::size_t filter_buffer_size = 64 * 1024;
// The headers of a library of thousands of ROMs take a few MiB at most.
constexpr std::size_t header_memory_limit = 32 * 1024 * 1024;
// The start header: signature, version, its CRC, the next header's offset, size and CRC.
constexpr std::size_t next_header_offset_at = 12;
// Eight bytes behind the offset field, which is itself a 64-bit number.
constexpr std::size_t next_header_size_at = 20;
constexpr std::uint8_t encoded_header_id = 0x17;
// Bounds what headers_encrypted allocates on the word of a size field in the file.
constexpr std::size_t encoded_header_limit = 64 * 1024;
// What FileToFolder holds for an entry without packed data.
constexpr UInt32 no_folder = static_cast<UInt32>(-1);

// 7-Zip's allocations, held to a budget; each block keeps its size in front.
struct budget_allocator {
  ISzAlloc vt;  // first, so that 7-Zip's pointer to it is one to the whole
  std::size_t held = 0;
  std::size_t limit = 0;
};

// As wide as the strictest alignment, so the address behind it is as well aligned as malloc's own.
// It has to have room for a size_t.
constexpr std::size_t block_prefix = alignof(std::max_align_t);

void* budget_alloc(ISzAllocPtr p, std::size_t size) {
  auto* self = reinterpret_cast<budget_allocator*>(const_cast<ISzAlloc*>(p));
  // `held` never passes `limit`, so the subtraction cannot wrap, whereas adding `size` to `held`
  // could. The prefixes are not counted against the budget.
  if (size > self->limit - self->held) {
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + block_prefix));
  if (block == nullptr) {
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  self->held += size;
  return block + block_prefix;
}

void budget_free(ISzAllocPtr p, void* address) {
  if (address == nullptr) {
    return;
  }
  auto* self = reinterpret_cast<budget_allocator*>(const_cast<ISzAlloc*>(p));
  auto* block = static_cast<unsigned char*>(address) - block_prefix;
  std::size_t size = 0;
  // Reads back the size that budget_alloc stored, since 7-Zip's free call does not give one.
  // memcpy needs no size_t object to live in the raw block.
  std::memcpy(&size, block, sizeof size);
  self->held -= size;
  std::free(block);
}

// The archive source as 7-Zip's seekable stream.
struct source_stream {
  ISeekInStream vt;  // first, as above
  const archive_source* source = nullptr;
  std::uint64_t position = 0;
};

SRes stream_read(ISeekInStreamPtr p, void* buffer, std::size_t* size) {
  auto* self = reinterpret_cast<source_stream*>(const_cast<ISeekInStream*>(p));
  // Clipped to the end of the source. At or behind the end it is 0, and 7-Zip takes zero bytes
  // read with SZ_OK as the end of the stream.
  const std::size_t wanted = self->position < self->source->size
                                 ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                       *size, self->source->size - self->position))
                                 : 0;
  *size = wanted == 0 ? 0
                      : self->source->read(self->position,
                                           std::span(static_cast<std::uint8_t*>(buffer), wanted));
  // Moves by what was really read, so a short read is followed by one from the right place.
  self->position += *size;
  return SZ_OK;
}

SRes stream_seek(ISeekInStreamPtr p, Int64* position, ESzSeek origin) {
  auto* self = reinterpret_cast<source_stream*>(const_cast<ISeekInStream*>(p));
  // `*position` comes in as a distance from this base and goes out as the absolute place. In a
  // source of 1000 bytes, -32 from the end becomes 968.
  const Int64 base = origin == SZ_SEEK_SET   ? 0
                     : origin == SZ_SEEK_CUR ? static_cast<Int64>(self->position)
                                             : static_cast<Int64>(self->source->size);
  // A target behind the end is let through, and stream_read gives nothing there; only one before
  // the start is an error.
  const Int64 target = base + *position;
  if (target < 0) {
    return SZ_ERROR_PARAM;
  }
  self->position = static_cast<std::uint64_t>(target);
  *position = target;
  return SZ_OK;
}

// The methods that the tool does not unpack, by the names 7-Zip gives them
// (its DOC/Methods.txt); an ID of no known method by its number.
std::string method_name(std::uint32_t id) {
  switch (id) {
    case bcj2_filter:
      return "BCJ2";
    case ppmd_method:
      return "PPMd";
    case deflate_method:
      return "Deflate";
    case deflate64_method:
      return "Deflate64";
    case bzip2_method:
      return "BZip2";
    case swap2_filter:
      return "Swap2";
    case swap4_filter:
      return "Swap4";
    case alpha_filter:
      return "Alpha";
    case m68_filter:
      return "M68";
    case zstd_method:
      return "Zstandard";
    case brotli_method:
      return "Brotli";
    case lz4_method:
      return "LZ4";
    case lz5_method:
      return "LZ5";
    case lizard_method:
      return "Lizard";
    case lzham_method:
      return "LZHAM";
    default: {
      static constexpr char digits[] = "0123456789ABCDEF";
      std::string name = "method ";
      // Eight digits from the highest down, leading zeros kept: 0x1234 gives "method 00001234".
      for (int shift = 28; shift >= 0; shift -= 4) {
        name += digits[(id >> shift) & 0xF];
      }
      return name;
    }
  }
}

bool is_main_method(std::uint32_t id) {
  // The methods that unpack_folder can decode. One added here also needs its properties and window
  // worked out in plan_folder.
  return id == copy_method || id == lzma_method || id == lzma2_method;
}

bool is_filter(std::uint32_t id) {
  // Must agree with filter_stage::convert: a filter let through here with no case there would have
  // its bytes passed on unconverted. BCJ2 is left out because it joins several streams, and a plan
  // holds just one.
  switch (id) {
    case delta_filter:
    case x86_filter:
    case ppc_filter:
    case ia64_filter:
    case arm_filter:
    case armt_filter:
    case sparc_filter:
    case arm64_filter:
    case riscv_filter:
      return true;
    default:
      return false;
  }
}

// How one folder is unpacked, worked out from its coders once the headers are read.
struct folder_plan {
  entry_support support = entry_support::readable;
  std::string method;  // what is unsupported
  // Decides how unpack_folder goes about the folder: copy_method skips the decoder and its window.
  std::uint32_t main = copy_method;
  // LZMA's five property bytes, or LZMA2's single one in props[0].
  std::array<std::uint8_t, lzma_props_size> props{};
  std::uint32_t filter = copy_method;  // copy_method: none
  std::uint32_t filter_start = 0;      // the branch filters' starting address
  // The distance in bytes between a byte and the one it was subtracted from, 1 to 256.
  unsigned delta = 1;
  // Counted from the start of the archive, so pack_reader can read there directly.
  std::uint64_t pack_offset = 0;
  std::uint64_t pack_size = 0;
  std::uint64_t unpack_size = 0;
  // Bytes of history to allocate: the dictionary, cut to the folder's size. It stays 0 for stored
  // data.
  std::uint64_t window = 0;
};

folder_plan unsupported(entry_support support, std::string method = {}) {
  folder_plan plan;
  // The sizes and methods keep their defaults, so the support has to be looked at before the rest
  // of such a plan is used.
  plan.support = support;
  plan.method = std::move(method);
  return plan;
}

// Byte by byte: the coders' properties stand at any address.
std::uint32_t little_endian_32(const Byte* bytes) {
  // The top byte is made unsigned before its shift; as an int, 0x80 << 24 would run into the sign
  // bit.
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
         static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t lzma2_dictionary(unsigned prop) {
  // Each pair of properties covers one power of two and one and a half times it: 0 gives 2 << 11 =
  // 4096, 1 gives 3 << 11 = 6144, 24 gives 2 << 23 = 16 MiB. The largest would come to 2^32, one
  // more than 32 bits hold, so it is set apart.
  return prop == largest_lzma2_prop ? 0xFFFFFFFFu
                                    : std::uint64_t{2u | (prop & 1u)} << (prop / 2 + 11);
}

folder_plan plan_folder(const CSzArEx& db, UInt32 index, std::uint64_t largest_window) {
  const CSzAr& ar = db.db;
  // The start of this folder's coder records. SzGetNextFolderItem moves `coders` along as it
  // parses, while the PropsOffset values it gives count from this start, so `data` is kept for
  // them.
  const Byte* data = ar.CodersData + ar.FoCodersOffsets[index];
  CSzData coders{data, ar.FoCodersOffsets[index + 1] - ar.FoCodersOffsets[index]};
  CSzFolder folder;
  if (SzGetNextFolderItem(&folder, &coders) != SZ_OK) {
    return unsupported(entry_support::unsupported_method, "unknown");
  }
  // A pass of its own before the other checks: an encrypted folder is told as encrypted even when
  // another of its coders could not be unpacked either.
  for (UInt32 c = 0; c < folder.NumCoders; ++c) {
    if (folder.Coders[c].MethodID == aes_method) {
      return unsupported(entry_support::encrypted);
    }
  }
  const CSzCoderInfo& first = folder.Coders[0];
  for (UInt32 c = 0; c < folder.NumCoders; ++c) {
    const auto id = static_cast<std::uint32_t>(folder.Coders[c].MethodID);
    if (!is_main_method(id) && !is_filter(id)) {
      return unsupported(entry_support::unsupported_method, method_name(id));
    }
  }
  // One main coder, or a main coder whose output a filter takes: 7-Zip's own
  // decoder takes no other arrangement.
  const bool single = folder.NumCoders == 1 && folder.NumBonds == 0;
  // The bond ties the input of coder 1 to the output of coder 0, so coder 0 must be the main one
  // and coder 1 the filter. The same two in another order fail here.
  const bool filtered = folder.NumCoders == 2 && folder.NumBonds == 1 &&
                        folder.Bonds[0].InIndex == 1 && folder.Bonds[0].OutIndex == 0 &&
                        is_filter(static_cast<std::uint32_t>(folder.Coders[1].MethodID)) &&
                        folder.Coders[1].NumStreams == 1;
  // The archive's only packed stream has to feed coder 0. This is also what lets the plan do with
  // one offset and one size.
  if (!(single || filtered) || first.NumStreams != 1 || folder.NumPackStreams != 1 ||
      folder.PackStreams[0] != 0 || !is_main_method(static_cast<std::uint32_t>(first.MethodID))) {
    return unsupported(entry_support::unsupported_method, "a chain of filters");
  }

  folder_plan plan;
  plan.main = static_cast<std::uint32_t>(first.MethodID);
  // PackPositions holds running totals, so neighbours give a size. With 0, 700 and 1500, a folder
  // whose first stream is number 1 starts 700 bytes into the data and has 800 packed bytes.
  const UInt32 pack_index = ar.FoStartPackStreamIndex[index];
  plan.pack_offset = db.dataPos + ar.PackPositions[pack_index];
  plan.pack_size = ar.PackPositions[pack_index + 1] - ar.PackPositions[pack_index];
  plan.unpack_size = SzAr_GetFolderUnpackSize(&ar, index);
  // The size behind the main coder, before a filter. unpack_folder counts the decoder's output
  // against unpack_size, which only works when the two are equal.
  const UInt64 main_unpack_size = ar.CoderUnpackSizes[ar.FoToCoderUnpackSizes[index]];
  const Byte* props = data + first.PropsOffset;
  if (main_unpack_size != plan.unpack_size) {
    return unsupported(entry_support::unsupported_method, "a filter that changes the size");
  }
  if (plan.main == lzma_method) {
    if (first.PropsSize != lzma_props_size) {
      return unsupported(entry_support::unsupported_method, "LZMA with other properties");
    }
    std::copy_n(props, lzma_props_size, plan.props.begin());
    // The first property byte packs the coder's three bit counts; the dictionary size is the four
    // bytes behind it. The size check above must come first, as it proves those bytes are there.
    plan.window = std::max<std::uint64_t>(little_endian_32(props + 1), smallest_lzma_dictionary);
  } else if (plan.main == lzma2_method) {
    if (first.PropsSize != 1 || props[0] > largest_lzma2_prop) {
      return unsupported(entry_support::unsupported_method, "LZMA2 with other properties");
    }
    plan.props[0] = props[0];
    // props[0] is at most 40 here, which lzma2_dictionary needs.
    plan.window = lzma2_dictionary(props[0]);
  } else if (plan.pack_size != plan.unpack_size) {
    // Copying cannot change the length, so unequal sizes mean the folder cannot be given as its
    // headers say.
    return unsupported(entry_support::unsupported_method, "stored data of another size");
  }
  // A folder smaller than its dictionary never looks back further than itself.
  plan.window = std::min(plan.window, plan.unpack_size);
  // Refused while planning, before any window is allocated. The listing then already shows such
  // entries as unreadable.
  if (plan.window > largest_window) {
    return unsupported(entry_support::dictionary_too_large);
  }

  if (filtered) {
    const CSzCoderInfo& filter = folder.Coders[1];
    const Byte* filter_props = data + filter.PropsOffset;
    plan.filter = static_cast<std::uint32_t>(filter.MethodID);
    if (plan.filter == delta_filter) {
      if (filter.PropsSize != 1) {
        return unsupported(entry_support::unsupported_method, "Delta with other properties");
      }
      // Stored as the distance less one: 0 means 1, 255 means 256.
      plan.delta = filter_props[0] + 1u;
    } else if (plan.filter == arm64_filter || plan.filter == riscv_filter) {
      // The mask of address bits that must be 0: ARM64 code starts at multiples of 4, RISC-V code
      // at even addresses.
      const std::uint32_t alignment = plan.filter == arm64_filter ? 3 : 1;
      if (filter.PropsSize == 4) {
        plan.filter_start = little_endian_32(filter_props);
      }
      // No properties mean a start of 0, which passes the mask; four bytes give the start; any
      // other length is refused.
      if ((filter.PropsSize != 0 && filter.PropsSize != 4) ||
          (plan.filter_start & alignment) != 0) {
        return unsupported(entry_support::unsupported_method, "a branch filter's start");
      }
    } else if (filter.PropsSize != 0) {
      return unsupported(entry_support::unsupported_method, "a branch filter's start");
    }
  }
  return plan;
}

// UTF-16 as 7z keeps names, to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_of(std::span<const UInt16> text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::uint32_t unit = text[at];
    // A high surrogate counts only with a low one behind it, and the bound is checked before that
    // unit is read. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 &&
        text[at + 1] < 0xE000) {
      brevanta::text::append_utf8(out,
                                  0x10000 + ((unit - 0xD800) << 10) + (text[at + 1] - 0xDC00u));
      // The low surrogate is used up with its partner; read again it would turn into a U+FFFD.
      ++at;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      brevanta::text::append_utf8(out, 0xFFFD);
    } else {
      // Backslashes become slashes, so names have one separator whichever the archiver wrote.
      brevanta::text::append_utf8(out, unit == '\\' ? '/' : unit);
    }
  }
  return out;
}

std::uint64_t little_endian_64(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  // From the last byte to the first, so that the first ends up lowest. `bytes` must hold at least
  // eight.
  for (std::size_t i = 8; i-- > 0;) {
    value = value << 8 | bytes[i];
  }
  return value;
}

// A 7z header's bytes read in its own terms: numbers of one to nine bytes,
// the first byte's high bits telling how many follow.
struct header_cursor {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  // Stays set once a read passes the end. Reads then give 0, so a caller may take several values
  // and look at this afterwards.
  bool failed = false;

  std::uint8_t byte() {
    if (at == bytes.size()) {
      failed = true;
      return 0;
    }
    return bytes[at++];
  }
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint64_t value = 0;
    for (unsigned i = 0, mask = 0x80; i < 8; ++i, mask >>= 1) {
      // Each set bit from the top adds one following byte, lowest first; the bits below the first
      // clear one are the value's highest part. 81 23 gives 0x23, then (0x81 & 0x3F) << 8, in all
      // 0x123. A first byte of 7F or less is the value itself.
      if ((first & mask) == 0) {
        return value | std::uint64_t{first & (mask - 1u)} << (8 * i);
      }
      value |= std::uint64_t{byte()} << (8 * i);
    }
    return value;
  }
  void skip(std::uint64_t count) {
    // Compared with what is left, not added to `at`, because a count from the file may be large
    // enough to wrap the sum.
    if (count > bytes.size() - at) {
      failed = true;
      at = bytes.size();
    } else {
      at += static_cast<std::size_t>(count);
    }
  }
};

// Whether headers that 7-Zip's reader did not take are packed with AES: the
// start header leads to an encoded header whose folder has 7zAES among its
// coders. Read field by field, so that no byte of a size or a CRC-32 is taken
// for the method.
bool headers_encrypted(const archive_source& source) {
  enum : std::uint8_t {
    end_id = 0,
    pack_info = 6,
    unpack_info = 7,
    size_id = 9,
    crc_id = 10,
    folder_id = 11
  };
  std::array<std::uint8_t, k7zStartHeaderSize> start{};
  // The answer false means only that encryption was not found; read_headers then reports the fault
  // it already had.
  if (source.read(0, start) < start.size()) {
    return false;
  }
  const std::uint64_t offset = little_endian_64(std::span(start).subspan(next_header_offset_at, 8));
  const std::uint64_t size = little_endian_64(std::span(start).subspan(next_header_size_at, 8));
  // All checked before the allocation and the read below. With the offset inside the source,
  // adding the start header's size to it cannot wrap.
  if (size == 0 || size > encoded_header_limit || offset > source.size) {
    return false;
  }
  std::vector<std::uint8_t> header(static_cast<std::size_t>(size));
  if (source.read(k7zStartHeaderSize + offset, header) < header.size()) {
    return false;
  }
  header_cursor in{header};
  // Headers that are not encoded are plain bytes and have no coders to look at. The order of the
  // two calls matters, since byte() moves the cursor.
  if (in.byte() != encoded_header_id || in.byte() != pack_info) {
    return false;
  }
  in.number();  // the packed header's place
  const std::uint64_t streams = in.number();
  // A cursor that ran out reads 0, which is end_id, so a cut header ends this loop too.
  for (std::uint8_t id; !in.failed && (id = in.byte()) != end_id;) {
    if (id == size_id) {
      for (std::uint64_t i = 0; i < streams && !in.failed; ++i) {
        in.number();
      }
    } else if (id == crc_id) {
      // One byte says whether every stream has one; else a bit for each.
      const std::uint64_t defined = in.byte() != 0 ? streams : [&] {
        std::uint64_t count = 0;
        // The bits come eight to a byte: ten streams take two bytes, and the set bits tell how
        // many CRC-32s of four bytes follow.
        for (std::uint64_t i = 0; i < streams; i += 8) {
          count += static_cast<std::uint64_t>(std::popcount(in.byte()));
        }
        return count;
      }();
      in.skip(4 * defined);
    } else {
      return false;
    }
  }
  // Expects at least one folder, with its coders written right here: a nonzero byte behind the
  // count says they stand elsewhere. Only the first folder is read.
  if (in.byte() != unpack_info || in.byte() != folder_id || in.number() == 0 || in.byte() != 0) {
    return false;
  }
  const std::uint64_t coders = in.number();
  for (std::uint64_t c = 0; c < coders && !in.failed; ++c) {
    const std::uint8_t flags = in.byte();
    std::uint64_t id = 0;
    // The flags' low four bits give the ID's length, highest byte first. 24 06 F1 07 01 is a
    // four-byte ID, 0x6F10701, with properties behind it.
    for (unsigned i = 0; i < (flags & 0x0Fu); ++i) {
      id = id << 8 | in.byte();
    }
    // Tested before the properties are skipped, so a header cut off right behind the ID is still
    // recognised.
    if (!in.failed && id == aes_method) {
      return true;
    }
    if ((flags & 0x10) != 0) {  // a coder of several streams
      // The counts of its input and output streams, read only to get past them.
      in.number();
      in.number();
    }
    if ((flags & 0x20) != 0) {  // its properties
      // number() has moved past the length before skip() starts, so the length is counted from the
      // right place.
      in.skip(in.number());
    }
  }
  return false;
}

archive_fault fault_of(SRes result) {
  switch (result) {
    case SZ_ERROR_NO_ARCHIVE:
      return archive_fault::not_this_kind;
    case SZ_ERROR_INPUT_EOF:
      return archive_fault::truncated;
    case SZ_ERROR_CRC:
      return archive_fault::check_failed;
    case SZ_ERROR_UNSUPPORTED:
      return archive_fault::unsupported;
    case SZ_ERROR_MEM:
      return archive_fault::too_much_memory;
    // The reader's remaining errors all say that the archive's structure does not hold together.
    default:
      return archive_fault::damaged;
  }
}

// The branch filter or Delta after the main coder; bytes it has not
// converted yet (a branch instruction may go on in the next piece) wait in
// its buffer, and the last few, which no instruction fills, go out as they are.
class filter_stage {
 public:
  explicit filter_stage(const folder_plan& plan)
      : method_(plan.filter), address_(plan.filter_start), delta_(plan.delta) {
    // Delta adds to each byte the one `delta` places back; the first ones add to a history of
    // zeros.
    Delta_Init(delta_state_.data());
  }

  template <typename Out>
  void add(std::span<const std::uint8_t> bytes, Out&& out) {
    if (method_ == copy_method) {
      // Without a filter the bytes go on from where they lie, with no copy.
      out(bytes);
      return;
    }
    while (!bytes.empty()) {
      // Unconverted bytes always fill the front of the buffer, and new ones go behind them. Ten
      // bytes for the ARM filter, which works in fours, give eight out, and two wait for the next
      // piece.
      const std::size_t count = std::min(bytes.size(), buffer_.size() - held_);
      std::copy_n(bytes.begin(), count, buffer_.begin() + static_cast<std::ptrdiff_t>(held_));
      held_ += count;
      bytes = bytes.subspan(count);
      const std::size_t done = convert();
      out(std::span<const std::uint8_t>(buffer_.data(), done));
      // Moves the rest down to the front. The target lies before the source, so a forward copy is
      // right even where they overlap.
      std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(done),
                buffer_.begin() + static_cast<std::ptrdiff_t>(held_), buffer_.begin());
      held_ -= done;
    }
  }

  template <typename Out>
  void finish(Out&& out) {
    // Called once, after the last add: only then is it known that no more bytes will complete an
    // instruction.
    out(std::span<const std::uint8_t>(buffer_.data(), held_));
    held_ = 0;
  }

 private:
  std::size_t convert() {
    Byte* data = buffer_.data();
    const SizeT size = held_;
    Byte* end = data + size;
    switch (method_) {
      case delta_filter:
        // Delta works on single bytes and holds none back, so `end` stays at the end of the data.
        Delta_Decode(delta_state_.data(), delta_, data, size);
        break;
      case x86_filter:
        // The only branch filter here with state between calls: it remembers the opcode bytes it
        // has just seen, which a new piece would otherwise lose.
        end = z7_BranchConvSt_X86_Dec(data, size, address_, &x86_state_);
        break;
      case ppc_filter:
        end = z7_BranchConv_PPC_Dec(data, size, address_);
        break;
      case ia64_filter:
        end = z7_BranchConv_IA64_Dec(data, size, address_);
        break;
      case arm_filter:
        end = z7_BranchConv_ARM_Dec(data, size, address_);
        break;
      case armt_filter:
        end = z7_BranchConv_ARMT_Dec(data, size, address_);
        break;
      case sparc_filter:
        end = z7_BranchConv_SPARC_Dec(data, size, address_);
        break;
      case arm64_filter:
        end = z7_BranchConv_ARM64_Dec(data, size, address_);
        break;
      case riscv_filter:
        end = z7_BranchConv_RISCV_Dec(data, size, address_);
        break;
      default:
        break;
    }
    const auto done = static_cast<std::size_t>(end - data);
    // Branch targets are worked out from the instruction's own place, so the address moves with
    // the converted bytes only. Those held back keep theirs for the next call.
    address_ += static_cast<UInt32>(done);
    return done;
  }

  std::uint32_t method_;
  UInt32 address_;
  unsigned delta_;
  UInt32 x86_state_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  std::array<Byte, DELTA_STATE_SIZE> delta_state_{};
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(filter_buffer_size);
  std::size_t held_ = 0;
};

// The folder's packed bytes, read in order from the archive.
class pack_reader {
 public:
  pack_reader(const archive_source& source, const folder_plan& plan)
      : source_(source), offset_(plan.pack_offset), left_(plan.pack_size) {}

  // The bytes not yet taken, read anew when all were; false when the archive ends early.
  bool fill() {
    if (at_ < held_ || left_ == 0) {
      // True as well when nothing is left to read: bytes() is then empty, and the decoder may
      // still have output to give without more input.
      return true;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    // Replaces the buffer's contents, so a span from an earlier bytes() must no longer be used.
    held_ = source_.read(offset_, std::span(buffer_).first(count));
    at_ = 0;
    offset_ += held_;
    left_ -= held_;
    return held_ == count;
  }
  std::span<const std::uint8_t> bytes() const {
    return std::span(buffer_).subspan(at_, held_ - at_);
  }
  // `count` must not exceed bytes().size(); the decoder reports how much of its input it used.
  void take(std::size_t count) { at_ += count; }
  bool all_taken() const { return left_ == 0 && at_ == held_; }

 private:
  const archive_source& source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(pack_buffer_size);
  std::size_t held_ = 0;
  std::size_t at_ = 0;
};

// LzmaDec and Lzma2Dec behind one face: the same window, the same steps.
struct lzma_decoder {
  bool two = false;
  CLzmaDec one_state;
  CLzma2Dec two_state;

  // LZMA2 wraps an LZMA decoder, and the window's pointer, size and position live in that inner
  // one.
  CLzmaDec& core() { return two ? two_state.decoder : one_state; }
  void free_probs(ISzAllocPtr alloc) {
    if (two) {
      // Frees the probability tables alone. The window belongs to unpack_folder, which is why the
      // calls that would free it too are not used.
      Lzma2Dec_FreeProbs(&two_state, alloc);
    } else {
      LzmaDec_FreeProbs(&one_state, alloc);
    }
  }
  // `limit` is a position in the window where output stops, not a count. `in_size` goes in as the
  // bytes on offer and comes out as the bytes used.
  SRes decode(SizeT limit, const Byte* in, SizeT* in_size, ELzmaFinishMode mode,
              ELzmaStatus* status) {
    return two ? Lzma2Dec_DecodeToDic(&two_state, limit, in, in_size, mode, status)
               : LzmaDec_DecodeToDic(&one_state, limit, in, in_size, mode, status);
  }
};

// Unpacks the folder through its window, handing its bytes to `out` in order.
template <typename Out>
std::optional<archive_fault> unpack_folder(const archive_source& source, const folder_plan& plan,
                                           ISzAllocPtr alloc, Out&& out) {
  pack_reader in(source, plan);
  filter_stage filter(plan);
  const auto filtered = [&](std::span<const std::uint8_t> bytes) { filter.add(bytes, out); };

  if (plan.main == copy_method) {
    while (!in.all_taken()) {
      if (!in.fill()) {
        return archive_fault::truncated;
      }
      // Stored data needs no window: the read buffer goes straight to the filter and is then
      // marked as taken.
      filtered(in.bytes());
      in.take(in.bytes().size());
    }
    filter.finish(out);
    return std::nullopt;
  }

  lzma_decoder decoder;
  decoder.two = plan.main == lzma2_method;
  // Both macros are braced blocks, hence no semicolons. They set the decoder's pointers to null,
  // which the allocation expects to find.
  LzmaDec_CONSTRUCT(&decoder.one_state) Lzma2Dec_CONSTRUCT(&decoder.two_state)
      const SRes allocated =
          decoder.two ? Lzma2Dec_AllocateProbs(&decoder.two_state, plan.props[0], alloc)
                      : LzmaDec_AllocateProbs(&decoder.one_state, plan.props.data(),
                                              lzma_props_size, alloc);
  if (allocated != SZ_OK) {
    return allocated == SZ_ERROR_MEM ? archive_fault::too_much_memory : archive_fault::damaged;
  }
  // Without exceptions (the page's WebAssembly), a failed allocation must still come back as a
  // value.
  const auto window_size = static_cast<std::size_t>(plan.window);
  const std::unique_ptr<std::uint8_t[]> window(new (std::nothrow) std::uint8_t[window_size]);
  if (window == nullptr) {
    // From here on the tables are allocated, so each way out has to free them; the window frees
    // itself.
    decoder.free_probs(alloc);
    return archive_fault::too_much_memory;
  }
  CLzmaDec& core = decoder.core();
  // AllocateProbs makes no window, so it is set by hand. The init calls below put dicPos at 0.
  core.dic = window.get();
  core.dicBufSize = window_size;
  if (decoder.two) {
    Lzma2Dec_Init(&decoder.two_state);
  } else {
    LzmaDec_Init(&decoder.one_state);
  }

  std::optional<archive_fault> fault;
  std::uint64_t made = 0;
  for (;;) {
    if (!in.fill()) {
      fault = archive_fault::truncated;
      break;
    }
    if (core.dicPos == core.dicBufSize) {
      // Only the position goes back. The old bytes stay as history for matches until they are
      // overwritten, and all of them have been handed on by now.
      core.dicPos = 0;  // the window goes round
    }
    const SizeT before = core.dicPos;
    const std::uint64_t left = plan.unpack_size - made;
    // Whether the rest of the folder fits before the window's end. With a window of 4096 and a
    // position of 4000, 50 bytes left give a limit of 4050; 200 left stop at 4096, and the next
    // round has a limit of 104.
    const bool last = left <= core.dicBufSize - before;
    const SizeT limit = last ? before + static_cast<SizeT>(left) : core.dicBufSize;
    const auto input = in.bytes();
    SizeT taken = input.size();
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes result = decoder.decode(limit, input.data(), &taken,
                                       last ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
    in.take(taken);
    const SizeT count = core.dicPos - before;
    made += count;
    // Handed on before the result is looked at, so entries that were complete ahead of the damage
    // still get their bytes.
    filtered(std::span<const std::uint8_t>(window.get() + before, count));
    if (result != SZ_OK) {
      fault = archive_fault::damaged;
      break;
    }
    const bool complete = made == plan.unpack_size && in.all_taken();
    // LZMA2 ends with a mark and is not done without it. Plain LZMA may have none, so there it is
    // enough that all output is made and all input used. A mark that comes before that is damage.
    if (status == LZMA_STATUS_FINISHED_WITH_MARK ||
        (!decoder.two && complete && status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)) {
      if (!complete) {
        fault = archive_fault::damaged;
      }
      break;
    }
    // Neither input used nor output made: another round would do the same, so a stream that just
    // stops would loop for ever.
    if (taken == 0 && count == 0) {
      fault = archive_fault::damaged;
      break;
    }
  }
  decoder.free_probs(alloc);
  if (!fault) {
    // After a fault the filter's held bytes are dropped, as they may be half an instruction.
    filter.finish(out);
  }
  return fault;
}

}  // namespace

struct seven_zip_archive::opened {
  archive_source source;
  std::uint64_t largest_window = max_dictionary_size;
  budget_allocator alloc{{budget_alloc, budget_free}, 0, header_memory_limit};
  // The window and the probabilities of one folder at a time, on top of the headers.
  budget_allocator decoder_alloc{{budget_alloc, budget_free}, 0, header_memory_limit};
  CSzArEx db;
  // Set only after a successful open, so the destructor does not free a database that read_headers
  // has already freed.
  bool db_open = false;
  std::vector<folder_plan> plans;
  archive_listing listing;

  ~opened() {
    if (db_open) {
      SzArEx_Free(&db, &alloc.vt);
    }
  }

  void read_headers() {
    source_stream stream;
    stream.vt = {stream_read, stream_seek};
    // The stream lives only as long as this call; the database keeps no need of it, and folders
    // are read from `source` directly.
    stream.source = &source;
    std::vector<Byte> lookahead(lookahead_size);
    CLookToRead2 look;
    LookToRead2_CreateVTable(&look, False);
    look.buf = lookahead.data();
    look.bufSize = lookahead.size();
    look.realStream = &stream.vt;
    // The database is emptied before the open, so that the free after a failure finds null
    // pointers where nothing was allocated.
    LookToRead2_INIT(&look) SzArEx_Init(&db);
    // The lasting and the temporary allocations share one allocator, so the limit covers both at
    // once.
    const SRes result = SzArEx_Open(&db, &look.vt, &alloc.vt, &alloc.vt);
    if (result != SZ_OK) {
      // A failed open may have allocated part of the database, and it has to go back to the same
      // budget.
      SzArEx_Free(&db, &alloc.vt);
      const archive_fault fault = fault_of(result);
      listing.problem =
          archive_problem{.fault = fault == archive_fault::unsupported && headers_encrypted(source)
                                       ? archive_fault::encrypted_headers
                                       : fault};
      return;
    }
    db_open = true;
    for (UInt32 f = 0; f < db.db.NumFolders; ++f) {
      // Pushed in folder order, so a folder's number is its index in `plans`.
      plans.push_back(plan_folder(db, f, largest_window));
    }
    std::vector<UInt16> name;
    for (UInt32 i = 0; i < db.NumFiles; ++i) {
      archive_entry entry;
      // Called with null it only gives the length, in UTF-16 units with the closing zero; the
      // second call fills the buffer, and the zero is left off below.
      name.resize(SzArEx_GetFileNameUtf16(&db, i, nullptr));
      SzArEx_GetFileNameUtf16(&db, i, name.data());
      entry.name = utf8_of(std::span(name).first(name.empty() ? 0 : name.size() - 1));
      entry.size = SzArEx_GetFileSize(&db, i);
      // Not every entry has a CRC-32 recorded; without one, end_target has nothing to compare.
      if (SzBitWithVals_Check(&db.CRCs, i)) {
        entry.crc = db.CRCs.Vals[i];
      }
      // A directory is told first. Any other entry shares the support of the folder that holds it,
      // since they are unpacked together.
      if (SzArEx_IsDir(&db, i)) {
        entry.support = entry_support::folder;
      } else if (db.FileToFolder[i] != no_folder) {
        entry.support = plans[db.FileToFolder[i]].support;
        entry.method = plans[db.FileToFolder[i]].method;
      }
      // An entry of no folder (empty, or a folder's own) is a block of its own, after the folders.
      entry.block = db.FileToFolder[i] != no_folder ? db.FileToFolder[i] : db.db.NumFolders + i;
      listing.entries.push_back(std::move(entry));
    }
  }

  // One entry's place in its folder's bytes, and its check as it goes.
  struct target {
    std::size_t entry;
    // Offsets into the folder's unpacked bytes, the end exclusive; they are equal for an empty
    // entry.
    std::uint64_t start;
    std::uint64_t end;
    bool wanted;
    std::uint32_t crc = 0;
  };

  // Unpacks folder `f`, whose entries are [first, last), if any of them is wanted.
  std::optional<archive_problem> read_folder(UInt32 f, std::size_t first, std::size_t last,
                                             const entry_handlers& handlers) {
    std::vector<target> targets;
    // UnpackPositions runs on over the whole archive. With 1000, 1300, 1300 and 1800, and the
    // folder starting at the first, its entries are [0, 300), [300, 300) and [300, 800).
    const std::uint64_t base = db.UnpackPositions[first];
    for (std::size_t i = first; i < last; ++i) {
      // Directories get no target, so no handler hears of them.
      if (listing.entries[i].support != entry_support::folder) {
        targets.push_back({i, db.UnpackPositions[i] - base, db.UnpackPositions[i + 1] - base,
                           handlers.wanted(i)});
      }
    }
    const folder_plan& plan = plans[f];
    std::optional<archive_problem> problem;
    // What befalls an entry that is not wanted is no problem of the pass.
    const auto end_target = [&](const target& t, std::optional<archive_problem> with) {
      if (!t.wanted) {
        return;
      }
      const auto& recorded = listing.entries[t.entry].crc;
      // Compared only if nothing else went wrong, so a truncated entry is told as truncated and
      // not as a failed check.
      if (!with && recorded && *recorded != t.crc) {
        with = archive_problem{archive_fault::check_failed, t.entry};
      }
      // The folder reports its first problem, while each wanted entry is told its own through
      // `ended`.
      if (with && !problem) {
        problem = with;
      }
      handlers.ended(t.entry, with);
    };
    // Empty entries alone are no reason to unpack the folder.
    if (std::none_of(targets.begin(), targets.end(),
                     [](const target& t) { return t.wanted && t.end > t.start; })) {
      for (const target& t : targets) {
        end_target(t, std::nullopt);
      }
      return problem;
    }
    if (plan.support != entry_support::readable) {
      for (const target& t : targets) {
        // An empty entry needs no decoder, so it succeeds even in a folder that cannot be
        // unpacked.
        end_target(t, t.end == t.start ? std::nullopt
                                       : std::optional(archive_problem{
                                             archive_fault::unreadable_entry, t.entry}));
      }
      return problem;
    }

    // `next` is the first target not yet ended and `position` the count of bytes seen; neither
    // ever goes back, as the targets are in the order of the bytes.
    std::size_t next = 0;
    std::uint64_t position = 0;
    const auto end_empty_ones = [&] {
      // Ends the entry whose last byte has just passed as well as the empty ones behind it.
      while (next < targets.size() && targets[next].end <= position) {
        end_target(targets[next++], std::nullopt);
      }
    };
    // Cuts a piece at the entries' borders. For [0, 300), [300, 300) and [300, 800), a first piece
    // of 400 bytes gives 300 to the first entry, ends it and the empty one, and gives the third
    // its first 100.
    const auto out = [&](std::span<const std::uint8_t> bytes) {
      while (!bytes.empty()) {
        end_empty_ones();
        if (next == targets.size()) {
          position += bytes.size();  // behind the last entry: the folder's own rest
          return;
        }
        target& t = targets[next];
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), t.end - std::max(position, t.start)));
        const auto piece = bytes.first(count);
        // crc32_of goes on from the sum so far, so the result does not depend on how the bytes
        // were cut.
        t.crc = crc32_of(piece, t.crc);
        if (t.wanted) {
          handlers.piece(t.entry, piece);
        }
        position += count;
        bytes = bytes.subspan(count);
      }
      end_empty_ones();
    };
    const std::optional<archive_fault> fault = unpack_folder(source, plan, &decoder_alloc.vt, out);
    // Needed where the callback never ran, or ran only with empty pieces.
    end_empty_ones();
    // What is left got too few bytes. It takes the decoder's fault, or counts as damaged if the
    // decoder saw none. Entries that ended earlier keep their own result.
    for (; next < targets.size(); ++next) {
      end_target(targets[next],
                 archive_problem{fault.value_or(archive_fault::damaged), targets[next].entry});
    }
    return problem;
  }

  std::optional<archive_problem> read_entries(const entry_handlers& handlers) {
    if (!db_open) {
      // The headers could not be read, so there is nothing to walk and no handler is called.
      return listing.problem;
    }
    std::optional<archive_problem> first_problem;
    for (std::size_t i = 0; i < db.NumFiles;) {
      const UInt32 f = db.FileToFolder[i];
      if (f == no_folder) {
        if (listing.entries[i].support != entry_support::folder && handlers.wanted(i)) {
          // An entry without a folder has no bytes, so it ends at once with no piece before it.
          handlers.ended(i, std::nullopt);
        }
        ++i;
        continue;
      }
      // The first entry behind the folder, whose entries stand next to each other in the list. The
      // walk goes on from there, so a folder is unpacked once at most.
      const std::size_t last = db.FolderToFile[f + 1];
      std::optional<archive_problem> problem = read_folder(f, i, last, handlers);
      // A bad folder does not stop the pass: the folders are packed apart, and those behind it may
      // still be sound.
      if (problem && !first_problem) {
        first_problem = problem;
      }
      i = last;
    }
    return first_problem;
  }
};

seven_zip_archive::seven_zip_archive(archive_source source, std::uint64_t largest_window)
    : opened_(std::make_unique<opened>()) {
  // The source and the limit must be in place first, as read_headers uses both.
  opened_->source = std::move(source);
  opened_->largest_window = largest_window;
  opened_->read_headers();
}

// Defaulted here, where `opened` is a complete type, because the unique_ptr has to be able to
// delete it.
seven_zip_archive::~seven_zip_archive() = default;
seven_zip_archive::seven_zip_archive(seven_zip_archive&&) noexcept = default;
seven_zip_archive& seven_zip_archive::operator=(seven_zip_archive&&) noexcept = default;

const archive_listing& seven_zip_archive::listing() const {
  return opened_->listing;
}

std::optional<archive_problem> seven_zip_archive::read_entries(const entry_handlers& handlers) {
  // Running out of memory comes back as a value like the other problems. It also catches an
  // allocation that fails inside a handler, and so names no entry.
  try {
    return opened_->read_entries(handlers);
  } catch (const std::bad_alloc&) {
    return archive_problem{archive_fault::too_much_memory};
  }
}

}  // namespace brevanta
