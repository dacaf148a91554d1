#include "intake/gzip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace brevanta {

namespace {

constexpr std::uint8_t gzip_magic[] = {0x1F, 0x8B};
constexpr std::uint8_t deflate_method = 8;
constexpr std::size_t fixed_header_size = 10;
constexpr std::size_t trailer_size = 8;
// Of the flags, those in front of the name (extra fields, the name itself); the top three are
// reserved.
constexpr std::uint8_t has_extra = 0x04, has_name = 0x08, reserved_flags = 0xE0;
// A name longer than this is no file's name.
constexpr std::size_t longest_name = 4096;
// zlib reads and checks the gzip framing itself.
constexpr int gzip_window_bits = 16 + MAX_WBITS;
constexpr std::size_t buffer_size = 64 * 1024;

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = lead < 0x80         ? 1
                               : (lead >> 5) == 6  ? 2
                               : (lead >> 4) == 14 ? 3
                               : (lead >> 3) == 30 ? 4
                                                   : 0;
    if (length == 0 || at + length > text.size()) {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<std::uint8_t>(text[at + i]) & 0xC0) != 0x80) {
        return false;
      }
    }
    at += length;
  }
  return true;
}

// The format says Latin-1; many a tool wrote the name's UTF-8 as it was.
std::string name_as_utf8(const std::string& name) {
  if (is_utf8(name)) {
    return name;
  }
  std::string text;
  for (const char c : name) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | byte >> 6);
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

struct header_reading {
  std::optional<std::string> name;
  std::optional<archive_problem> problem;
};

// The first member's header, as far as its name.
header_reading read_header(const archive_source& source) {
  std::array<std::uint8_t, fixed_header_size> fixed{};
  const std::size_t got = source.read(0, fixed);
  if (got < std::size(gzip_magic) ||
      !std::equal(std::begin(gzip_magic), std::end(gzip_magic), fixed.begin())) {
    return {std::nullopt, archive_problem{archive_fault::not_this_kind}};
  }
  if (got < fixed.size() || source.size < fixed_header_size + trailer_size) {
    return {std::nullopt, archive_problem{archive_fault::truncated}};
  }
  const std::uint8_t flags = fixed[3];
  if (fixed[2] != deflate_method || (flags & reserved_flags) != 0) {
    return {std::nullopt, archive_problem{archive_fault::unsupported}};
  }
  std::uint64_t at = fixed_header_size;
  if ((flags & has_extra) != 0) {
    std::array<std::uint8_t, 2> length{};
    if (source.read(at, length) < length.size()) {
      return {std::nullopt, archive_problem{archive_fault::truncated}};
    }
    at += 2 + static_cast<std::uint64_t>(length[0] | length[1] << 8);
  }
  if ((flags & has_name) == 0) {
    return {};
  }
  std::string name;
  std::array<std::uint8_t, 256> chunk{};
  for (;;) {
    const std::size_t count = source.read(at, chunk);
    if (count == 0) {
      return {std::nullopt, archive_problem{archive_fault::truncated}};
    }
    const auto end = std::find(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count),
                               std::uint8_t{0});
    name.append(chunk.begin(), end);
    if (name.size() > longest_name) {
      return {std::nullopt, archive_problem{archive_fault::damaged}};
    }
    if (end != chunk.begin() + static_cast<std::ptrdiff_t>(count)) {
      break;
    }
    at += count;
  }
  // The name of the file alone, whatever system wrote it.
  const std::size_t folder_end = name.find_last_of("/\\");
  if (folder_end != std::string::npos) {
    name.erase(0, folder_end + 1);
  }
  if (name.empty()) {
    return {};
  }
  return {name_as_utf8(name), std::nullopt};
}

// Inflates one entry's members; the stream is ended by its owner.
class member_inflater {
 public:
  member_inflater() { ok_ = inflateInit2(&stream_, gzip_window_bits) == Z_OK; }
  ~member_inflater() {
    if (ok_) {
      inflateEnd(&stream_);
    }
  }
  member_inflater(const member_inflater&) = delete;
  member_inflater& operator=(const member_inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// A check that fails at a member's end is zlib's "incorrect data check" or
// "incorrect length check"; any other error is damage.
archive_fault fault_of(const z_stream& stream) {
  const char* message = stream.msg != nullptr ? stream.msg : "";
  return std::strstr(message, "check") != nullptr ? archive_fault::check_failed
                                                  : archive_fault::damaged;
}

}  // namespace

archive_listing list_gzip(const archive_source& source, std::string_view archive_name) {
  const header_reading header = read_header(source);
  if (header.problem) {
    return {{}, header.problem};
  }
  std::array<std::uint8_t, 4> size{};
  if (source.read(source.size - size.size(), size) < size.size()) {
    return {{}, archive_problem{archive_fault::truncated}};
  }
  archive_entry entry;
  entry.name = header.name.value_or(without_suffix(archive_name, ".gz"));
  entry.size = static_cast<std::uint32_t>(size[0] | size[1] << 8 | size[2] << 16) |
               static_cast<std::uint32_t>(size[3]) << 24;
  return {{entry}, std::nullopt};
}

std::optional<archive_problem> read_gzip(const archive_source& source,
                                         const entry_handlers& handlers) {
  if (!handlers.wanted(0)) {
    return std::nullopt;
  }
  const auto fail = [&](archive_fault fault) {
    const archive_problem problem{fault, 0};
    handlers.ended(0, problem);
    return std::optional(problem);
  };
  if (const header_reading header = read_header(source); header.problem) {
    return fail(header.problem->fault);
  }
  member_inflater inflater;
  if (!inflater.ok()) {
    return fail(archive_fault::too_much_memory);
  }
  z_stream& stream = inflater.stream();
  std::vector<std::uint8_t> input(buffer_size);
  std::vector<std::uint8_t> output(buffer_size);
  std::uint64_t offset = 0;
  bool member_ended = false;
  for (;;) {
    if (stream.avail_in == 0) {
      const std::size_t count = source.read(offset, input);
      offset += count;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(count);
      if (count == 0) {
        if (member_ended) {
          break;
        }
        return fail(archive_fault::truncated);
      }
    }
    if (member_ended) {
      // Behind a member: another member, or zeros to the end.
      if (stream.next_in[0] == 0) {
        const auto rest = std::span(stream.next_in, stream.avail_in);
        if (std::any_of(rest.begin(), rest.end(), [](std::uint8_t byte) { return byte != 0; })) {
          return fail(archive_fault::damaged);
        }
        stream.avail_in = 0;
        continue;
      }
      if (stream.next_in[0] != gzip_magic[0]) {
        return fail(archive_fault::damaged);
      }
      inflateReset(&stream);
      member_ended = false;
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = output.size() - stream.avail_out;
    if (made > 0) {
      handlers.piece(0, std::span(output).first(made));
    }
    if (result == Z_STREAM_END) {
      member_ended = true;
    } else if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
      return fail(fault_of(stream));
    } else if (result == Z_MEM_ERROR) {
      return fail(archive_fault::too_much_memory);
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return fail(archive_fault::damaged);
    }
  }
  handlers.ended(0, std::nullopt);
  return std::nullopt;
}

}  // namespace brevanta
