/*
 * Reads a zip from its back: the end record leads to the central directory, and the directory
 * gives the listing and a plan for unpacking each entry. The constructor does all of this through
 * `opened`, which keeps the source, the listing and the plans side by side, so that one index
 * means the same entry in both. A problem met on the way is kept in the listing, which then has no
 * entries, and read_entries gives it back at once. Otherwise read_entries goes through the entries
 * in the directory's order, finds each wanted one's data behind its local header, and hands it out
 * in pieces, checking size and CRC-32 against the directory.
 */
#include "intake/zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "intake/byte_order.hpp"
#include "intake/crc32.hpp"
#include "intake/zlib_inflater.hpp"
#include "text/utf8.hpp"

namespace brevanta {

namespace {

// The signatures are written as little_endian_32 reads them: the bytes 50 4B 03 04, "PK" and two
// more, give 0x04034B50.
constexpr std::uint32_t local_signature = 0x04034B50;
constexpr std::uint32_t spanned_signature = 0x08074B50;
constexpr std::uint32_t central_signature = 0x02014B50;
constexpr std::uint32_t end_signature = 0x06054B50;
constexpr std::uint32_t zip64_end_signature = 0x06064B50;
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;
constexpr std::size_t end_size = 22;
// The end record holds its comment's length in 16 bits, so the record begins at most 22 + 65,535 =
// 65,557 bytes before the end of the comment.
constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
// An entry's deflate data is raw: the zip's own records frame it.
constexpr int raw_window_bits = -MAX_WBITS;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// A 32-bit field of this value, or a 16-bit one of 0xFFFF, stands in for Zip64's.
constexpr std::uint32_t zip64_mark_32 = 0xFFFFFFFF;
constexpr std::uint16_t zip64_mark_16 = 0xFFFF;
// Ids of the extra fields that are looked up: one holds 64-bit sizes and offsets, the other the
// name in UTF-8.
constexpr std::uint16_t zip64_field = 0x0001;
constexpr std::uint16_t unicode_path_field = 0x7075;
constexpr std::uint16_t encrypted_flag = 1 << 0;
constexpr std::uint16_t strong_encryption_flag = 1 << 6;
constexpr std::uint16_t utf8_flag = 1 << 11;
constexpr std::uint16_t stored_method = 0;
constexpr std::uint16_t deflated_method = 8;
constexpr std::uint16_t aes_method = 99;
// The directory of a library of thousands of ROMs takes a few MiB at most.
constexpr std::uint64_t directory_limit = 32 * 1024 * 1024;
// Inflated bytes are handed out in pieces of at most this size; stored ones come in pieces of up
// to input_size.
constexpr std::size_t buffer_size = 64 * 1024;
// An entry's packed bytes are read this much at a time (never past its end):
// each read of a chosen file costs the web page a round trip.
constexpr std::size_t input_size = 1024 * 1024;

// Code page 437's characters for the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> cp437_upper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_as_utf8(std::string_view name) {
  std::string text;
  for (const char c : name) {
    // A plain char may be signed, so the byte is made unsigned before it is compared and used as
    // an index. Bytes below 0x80 stay as they are; 0x81 takes cp437_upper[1], U+00FC, which
    // becomes the two bytes C3 BC.
    const auto byte = static_cast<std::uint8_t>(c);
    text::append_utf8(text, byte < 0x80 ? char32_t{byte} : char32_t{cp437_upper[byte - 0x80]});
  }
  return text;
}

// The zip methods that the tool does not unpack, by the names that archivers give them.
std::string method_name(std::uint16_t method) {
  switch (method) {
    case 1:
      return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
      return "Reduce";
    case 6:
      return "Implode";
    case 9:
      return "Deflate64";
    case 10:
      return "DCL Implode";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 18:
      return "TERSE";
    case 19:
      return "LZ77";
    case 20:
    case 93:
      return "Zstandard";
    case 94:
      return "MP3";
    case 95:
      return "XZ";
    case 96:
      return "JPEG";
    case 97:
      return "WavPack";
    case 98:
      return "PPMd";
    default:
      // A number without a name here is still shown to the user: 11 gives "method 11".
      return "method " + std::to_string(method);
  }
}

// How one entry is read, besides what the listing says of it.
struct entry_plan {
  // plans[i] goes with listing.entries[i]. The packed size is the directory's, since a local
  // header may leave its sizes at zero when the archiver wrote them behind the data. The local
  // offset is already a position in the source, with any bytes in front of the zip counted in.
  std::uint16_t method = stored_method;
  std::uint64_t packed_size = 0;
  std::uint64_t local_offset = 0;
};

// The extra field of id `id` in a header's extra bytes; empty when there is none.
std::span<const std::uint8_t> extra_field(std::span<const std::uint8_t> extra, std::uint16_t id) {
  // Each field is a 2-byte id, a 2-byte size and then that many bytes, so a step is 4 + size.
  // Fewer than 4 bytes at the end are ignored.
  while (extra.size() >= 4) {
    const std::uint16_t field_id = little_endian_16(extra);
    const std::size_t size = little_endian_16(extra.subspan(2));
    // A size that runs past the extra bytes ends the search, as no later field could be found from
    // it; the caller sees the same as for a missing field.
    if (size > extra.size() - 4) {
      break;
    }
    if (field_id == id) {
      // This is a view into the header's bytes, so it lasts as long as the caller's buffer does.
      return extra.subspan(4, size);
    }
    extra = extra.subspan(4 + size);
  }
  return {};
}

std::string name_of(std::span<const std::uint8_t> raw, std::uint16_t flags,
                    std::span<const std::uint8_t> extra) {
  // The name is tried in order of trust in its encoding: flagged as UTF-8, then the Unicode path
  // field, then bytes that happen to be UTF-8, and last code page 437, which can decode any byte.
  // The flag alone is not enough, since the bytes must also be valid UTF-8.
  const std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
  std::string name;
  const auto unicode = extra_field(extra, unicode_path_field);
  if ((flags & utf8_flag) != 0 && text::is_utf8(bytes)) {
    name = bytes;
  } else if (unicode.size() > 5 && unicode[0] == 1 &&
             little_endian_32(unicode.subspan(1)) == crc32_of(raw) &&
             text::is_utf8(
                 {reinterpret_cast<const char*>(unicode.data()) + 5, unicode.size() - 5})) {
    // The field holds a version byte, the CRC-32 of the header's raw name, and the UTF-8 name from
    // byte 5 on. The CRC ties it to that raw name: if a tool renamed the entry and left the field
    // behind, the two differ and the field is passed over.
    name.assign(reinterpret_cast<const char*>(unicode.data()) + 5, unicode.size() - 5);
  } else if (text::is_utf8(bytes)) {
    name = bytes;
  } else {
    name = cp437_as_utf8(bytes);
  }
  // Some Windows archivers wrote the folders' separator as it is there.
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace

struct zip_archive::opened {
  archive_source source;
  archive_listing listing;
  std::vector<entry_plan> plans;

  // Drops whatever was listed so far, so that a listing with a problem never shows part of an
  // archive, and entries and plans stay equal in number.
  std::optional<archive_problem> fail(archive_fault fault) {
    listing.entries.clear();
    plans.clear();
    listing.problem = archive_problem{fault};
    return listing.problem;
  }

  // The end of central directory record: where it stands, and what it says.
  struct directory_place {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t shift = 0;  // bytes in front of the zip (a self-extracting program)
  };

  std::optional<directory_place> find_directory() {
    const std::uint64_t tail_size =
        std::min<std::uint64_t>(source.size, end_size + longest_comment);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
    const std::uint64_t tail_start = source.size - tail_size;
    if (source.read(tail_start, tail) < tail.size()) {
      fail(archive_fault::truncated);
      return std::nullopt;
    }
    // The last record whose comment fits before the file's end.
    std::optional<std::size_t> end;
    // Goes backwards from the last place where a whole record fits. With a tail of 22 bytes the
    // one place tried is 0; with fewer the loop does not run. Checking the comment's length passes
    // over signature bytes whose supposed comment would run past the file's end.
    for (std::size_t at = tail.size() >= end_size ? tail.size() - end_size + 1 : 0; at-- > 0;) {
      if (little_endian_32(std::span(tail).subspan(at)) == end_signature &&
          at + end_size + little_endian_16(std::span(tail).subspan(at + 20)) <= tail.size()) {
        end = at;
        break;
      }
    }
    if (!end) {
      // A zip's first entry without its end: the file was cut short, or is
      // the first part of a zip in parts, which begins with a mark of its own.
      std::array<std::uint8_t, 4> first{};
      // A file of under four bytes gives the mark 0, which matches neither signature and so ends
      // as not_this_kind.
      const std::uint32_t mark =
          source.read(0, first) == first.size() ? little_endian_32(first) : 0;
      fail(mark == local_signature     ? archive_fault::truncated
           : mark == spanned_signature ? archive_fault::in_volumes
                                       : archive_fault::not_this_kind);
      return std::nullopt;
    }
    const auto record = std::span(tail).subspan(*end, end_size);
    const std::uint16_t disk = little_endian_16(record.subspan(4));
    const std::uint16_t directory_disk = little_endian_16(record.subspan(6));
    directory_place place{little_endian_32(record.subspan(16)),
                          little_endian_32(record.subspan(12)),
                          little_endian_16(record.subspan(10)), 0};
    std::uint64_t directory_end = tail_start + *end;
    // A disk number of 0xFFFF means that Zip64's record has the real one, so it is no sign of
    // volumes by itself; that record's own numbers are checked below.
    bool in_volumes = (disk != 0 && disk != zip64_mark_16) ||
                      (directory_disk != 0 && directory_disk != zip64_mark_16);
    // The Zip64 locator, when there is one, stands directly in front of the end record. If neither
    // place tried below holds a Zip64 record, the end record's own values stay in use.
    if (*end >= zip64_locator_size && little_endian_32(std::span(tail).subspan(
                                          *end - zip64_locator_size)) == zip64_locator_signature) {
      const auto locator = std::span(tail).subspan(*end - zip64_locator_size, zip64_locator_size);
      const std::uint64_t zip64_end_offset = little_endian_64(locator.subspan(8));
      in_volumes |= little_endian_32(locator.subspan(16)) > 1;
      // Its offset counts from the zip's start, which a program in front moves.
      const std::uint64_t locator_at = tail_start + *end - zip64_locator_size;
      const std::uint64_t zip64_end_at =
          locator_at >= zip64_end_size ? locator_at - zip64_end_size : 0;
      std::array<std::uint8_t, zip64_end_size> zip64_end{};
      // The offset that the locator gives is tried first, then the place directly in front of the
      // locator, where the record stands if it has its basic 56 bytes. With a locator at 10,000
      // that is 9,944. The signature decides whether a place is right.
      for (const std::uint64_t at : {zip64_end_offset, zip64_end_at}) {
        if (source.read(at, zip64_end) == zip64_end.size() &&
            little_endian_32(zip64_end) == zip64_end_signature) {
          place.entries = little_endian_64(std::span(zip64_end).subspan(32));
          place.size = little_endian_64(std::span(zip64_end).subspan(40));
          place.offset = little_endian_64(std::span(zip64_end).subspan(48));
          in_volumes |= little_endian_32(std::span(zip64_end).subspan(16)) != 0 ||
                        little_endian_32(std::span(zip64_end).subspan(20)) != 0;
          // The directory now ends at the Zip64 record. Left at the end record, it would be 56 +
          // 20 = 76 bytes too far on in a plain Zip64 archive, and every offset would be shifted
          // by as much.
          directory_end = at;
          break;
        }
      }
    }
    if (in_volumes) {
      fail(archive_fault::in_volumes);
      return std::nullopt;
    }
    // Has to come before the subtraction below, which would wrap around for a directory larger
    // than all that stands before its end.
    if (place.size > directory_end) {
      fail(archive_fault::damaged);
      return std::nullopt;
    }
    // Checked before anything is allocated, since the size is merely what the file claims.
    if (place.size > directory_limit) {
      fail(archive_fault::too_much_memory);
      return std::nullopt;
    }
    // The directory ends where the end record begins: any bytes before the
    // offset that it gives are a program's, in front of the zip.
    const std::uint64_t directory_start = directory_end - place.size;
    // The directory stands earlier than its recorded offset, so bytes that the archiver counted
    // are gone from the file.
    if (directory_start < place.offset) {
      fail(archive_fault::truncated);
      return std::nullopt;
    }
    // For example, a directory of 200 bytes that ends at 6,200 starts at 6,000; if its recorded
    // offset is 5,000, then 1,000 bytes stand in front of the zip.
    place.shift = directory_start - place.offset;
    return place;
  }

  void read_directory() {
    const std::optional<directory_place> place = find_directory();
    if (!place) {
      return;
    }
    std::vector<std::uint8_t> directory;
    // The constructor calls this and catches nothing itself, so a directory too large to allocate
    // becomes a problem in the listing here.
    try {
      directory.resize(static_cast<std::size_t>(place->size));
    } catch (const std::bad_alloc&) {
      fail(archive_fault::too_much_memory);
      return;
    }
    if (source.read(place->offset + place->shift, directory) < directory.size()) {
      fail(archive_fault::truncated);
      return;
    }
    std::span<const std::uint8_t> rest(directory);
    // The headers must fill the directory exactly: anything else in it, or a last header cut
    // short, makes the whole archive damaged.
    while (!rest.empty()) {
      if (rest.size() < central_header_size || little_endian_32(rest) != central_signature) {
        fail(archive_fault::damaged);
        return;
      }
      const std::uint16_t flags = little_endian_16(rest.subspan(8));
      const std::uint16_t method = little_endian_16(rest.subspan(10));
      const std::uint32_t crc = little_endian_32(rest.subspan(16));
      std::uint64_t packed_size = little_endian_32(rest.subspan(20));
      std::uint64_t size = little_endian_32(rest.subspan(24));
      const std::size_t name_size = little_endian_16(rest.subspan(28));
      const std::size_t extra_size = little_endian_16(rest.subspan(30));
      const std::size_t comment_size = little_endian_16(rest.subspan(32));
      std::uint64_t local_offset = little_endian_32(rest.subspan(42));
      const std::size_t header_size = central_header_size + name_size + extra_size + comment_size;
      // All three lengths come from the file, so their sum is checked before the name and extra
      // bytes are cut out. Each is at most 65,535, so the sum cannot overflow.
      if (header_size > rest.size()) {
        fail(archive_fault::damaged);
        return;
      }
      const auto raw_name = rest.subspan(central_header_size, name_size);
      const auto extra = rest.subspan(central_header_size + name_size, extra_size);
      // Zip64's values, in their order, for the fields that stand in for them.
      auto zip64 = extra_field(extra, zip64_field);
      // Zip64 puts the unpacked size before the packed one, the reverse of the header's order.
      // Just the marked fields take a value: with size and offset marked but not the packed size,
      // the first 8 bytes are the size and the next 8 the offset.
      for (std::uint64_t* value : {&size, &packed_size, &local_offset}) {
        if (*value == zip64_mark_32) {
          if (zip64.size() < 8) {
            fail(archive_fault::damaged);
            return;
          }
          *value = little_endian_64(zip64);
          zip64 = zip64.subspan(8);
        }
      }

      archive_entry entry;
      entry.name = name_of(raw_name, flags, extra);
      entry.size = size;
      // Every entry is packed by itself in a zip, so each gets a block number of its own.
      entry.block = listing.entries.size();
      entry.crc = crc;
      // Tested before encryption and method, so a folder is listed as one whatever its flags say.
      // The separators are already '/', so a name that ended in a backslash counts too: "roms\" is
      // listed as "roms".
      if (!entry.name.empty() && entry.name.back() == '/') {
        entry.support = entry_support::folder;
        entry.name.pop_back();
      } else if ((flags & (encrypted_flag | strong_encryption_flag)) != 0 || method == aes_method) {
        entry.support = entry_support::encrypted;
      } else if (method != stored_method && method != deflated_method) {
        entry.support = entry_support::unsupported_method;
        entry.method = method_name(method);
      }
      listing.entries.push_back(std::move(entry));
      plans.push_back({method, packed_size, local_offset + place->shift});
      rest = rest.subspan(header_size);
    }
    // Without Zip64, a count of 65,536 entries or more is written modulo 2^16.
    if ((listing.entries.size() & 0xFFFF) != (place->entries & 0xFFFF)) {
      fail(archive_fault::damaged);
    }
  }

  // Where entry `index`'s data begins, behind its local header; none, with
  // the fault, when that header is not there.
  std::optional<std::uint64_t> data_start(std::size_t index, archive_fault& fault) {
    std::array<std::uint8_t, local_header_size> header{};
    const std::uint64_t at = plans[index].local_offset;
    if (source.read(at, header) < header.size()) {
      fault = archive_fault::truncated;
      return std::nullopt;
    }
    if (little_endian_32(header) != local_signature) {
      fault = archive_fault::damaged;
      return std::nullopt;
    }
    // The name and extra lengths are read from the local header, not taken from the directory,
    // because the two extra fields often differ in length.
    const std::uint64_t start = at + local_header_size +
                                little_endian_16(std::span(header).subspan(26)) +
                                little_endian_16(std::span(header).subspan(28));
    // The first test keeps the subtraction in the second from wrapping around, and subtracting
    // instead of adding keeps a huge packed size from overflowing.
    if (start > source.size || plans[index].packed_size > source.size - start) {
      fault = archive_fault::truncated;
      return std::nullopt;
    }
    return start;
  }

  // Entry `index`'s bytes, handed out in pieces; the fault that cut them off, if any.
  std::optional<archive_fault> unpack(std::size_t index, const entry_handlers& handlers) {
    archive_fault fault = archive_fault::damaged;
    const std::optional<std::uint64_t> start = data_start(index, fault);
    if (!start) {
      return fault;
    }
    const entry_plan& plan = plans[index];
    const std::uint64_t size = listing.entries[index].size.value_or(0);
    std::vector<std::uint8_t> input(input_size);
    std::uint64_t offset = *start;
    std::uint64_t left = plan.packed_size;
    std::uint64_t made = 0;
    std::uint32_t crc = 0;
    // False, handing out nothing, where the bytes would run past the listed size.
    const auto hand_out = [&](std::span<const std::uint8_t> piece) {
      // `made` never exceeds `size`, so the subtraction cannot wrap. With 100 bytes listed and 90
      // made, a piece of 20 is refused whole.
      if (piece.size() > size - made) {
        return false;
      }
      made += piece.size();
      crc = crc32_of(piece, crc);
      // The piece points into a buffer that the next read or inflate call writes over, so the
      // handler must use or copy it before returning.
      handlers.piece(index, piece);
      return true;
    };
    // The next packed bytes, or none when the archive cannot give them.
    const auto next_input = [&]() -> std::optional<std::span<const std::uint8_t>> {
      // Both callers are finished with the last piece when they ask for the next, which overwrites
      // `input`. The count never goes past the entry's packed bytes into the next header.
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
      const std::size_t got = source.read(offset, std::span(input).first(count));
      offset += got;
      left -= got;
      if (got < count) {
        return std::nullopt;
      }
      return std::span<const std::uint8_t>(input).first(got);
    };

    if (plan.method == stored_method) {
      // Stored data is its own unpacked form, so differing sizes are found before any byte is
      // handed out. An entry of 0 bytes skips the loop and goes straight to the checks at the end.
      if (plan.packed_size != size) {
        return archive_fault::check_failed;
      }
      while (left > 0) {
        const auto piece = next_input();
        if (!piece) {
          return archive_fault::truncated;
        }
        hand_out(*piece);  // the sizes were found equal
      }
    } else {
      zlib_inflater inflater(raw_window_bits);
      if (!inflater.ok()) {
        return archive_fault::too_much_memory;
      }
      z_stream& stream = inflater.stream();
      std::vector<std::uint8_t> output(buffer_size);
      for (int result = Z_OK; result != Z_STREAM_END;) {
        if (stream.avail_in == 0) {
          if (left == 0) {
            return archive_fault::damaged;  // its data ended before its deflate stream did
          }
          const auto piece = next_input();
          if (!piece) {
            return archive_fault::truncated;
          }
          // zlib's next_in may be declared without const, but inflate does not write to its input.
          stream.next_in = const_cast<Bytef*>(piece->data());
          stream.avail_in = static_cast<uInt>(piece->size());
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR) {
          return archive_fault::too_much_memory;
        }
        // Z_BUF_ERROR means that this call could make no progress, not that the data is bad, so
        // the loop goes on. Z_NEED_DICT counts as damage, as a zip entry has no preset dictionary.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
          return archive_fault::damaged;
        }
        // More than the directory lists: no use unpacking the rest.
        if (!hand_out(std::span(output).first(output.size() - stream.avail_out))) {
          return archive_fault::check_failed;
        }
      }
    }
    // Catches data that came out short or changed. The pieces are with the handler by then, so it
    // must not take an entry as good until `ended` comes without a problem.
    if (made != size || crc != listing.entries[index].crc) {
      return archive_fault::check_failed;
    }
    return std::nullopt;
  }

  std::optional<archive_problem> read_entries(const entry_handlers& handlers) {
    if (listing.problem) {
      return listing.problem;
    }
    std::optional<archive_problem> first_problem;
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
      const archive_entry& entry = listing.entries[i];
      // Folders are passed over before `wanted` is asked, so the handlers hear nothing of them.
      if (entry.support == entry_support::folder || !handlers.wanted(i)) {
        continue;
      }
      std::optional<archive_problem> problem;
      // A wanted entry that cannot be unpacked gets no pieces, but still its call to `ended`, with
      // the problem.
      if (entry.support != entry_support::readable) {
        problem = archive_problem{archive_fault::unreadable_entry, i};
      } else if (const std::optional<archive_fault> fault = unpack(i, handlers)) {
        problem = archive_problem{*fault, i};
      }
      // A later problem does not replace the first, though each entry's own goes to `ended`. The
      // pass continues because every entry has its own offset and does not depend on the one
      // before.
      if (problem && !first_problem) {
        first_problem = problem;
      }
      handlers.ended(i, problem);
    }
    return first_problem;
  }
};

zip_archive::zip_archive(archive_source source) : opened_(std::make_unique<opened>()) {
  // The source has to be in place first, as read_directory reads through it. Callers learn of an
  // unreadable archive from the listing's problem.
  opened_->source = std::move(source);
  opened_->read_directory();
}

// These are defaulted here, where `opened` is a complete type, which its deletion needs.
zip_archive::~zip_archive() = default;
zip_archive::zip_archive(zip_archive&&) noexcept = default;
zip_archive& zip_archive::operator=(zip_archive&&) noexcept = default;

const archive_listing& zip_archive::listing() const {
  return opened_->listing;
}

std::optional<archive_problem> zip_archive::read_entries(const entry_handlers& handlers) {
  // A failed allocation, such as that of unpack's buffers, ends the whole pass and not just one
  // entry, and the problem given back names no entry.
  try {
    return opened_->read_entries(handlers);
  } catch (const std::bad_alloc&) {
    return archive_problem{archive_fault::too_much_memory};
  }
}

}  // namespace brevanta
