#include "intake/gzip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "intake/zlib_inflater.hpp"
#include "text/utf8.hpp"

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

// The format says Latin-1; many a tool wrote the name's UTF-8 as it was.
std::string name_as_utf8(const std::string& name) {
  if (text::is_utf8(name)) {
    return name;
  }
  std::string utf8;
  for (const char c : name) {
    text::append_utf8(utf8, static_cast<std::uint8_t>(c));
  }
  return utf8;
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

// A check that fails at a member's end is zlib's "incorrect data check" or
// "incorrect length check"; any other error is damage.
archive_fault fault_of(const z_stream& stream) {
  const char* message = stream.msg != nullptr ? stream.msg : "";
  return std::strstr(message, "check") != nullptr ? archive_fault::check_failed
                                                  : archive_fault::damaged;
}

// Whether every byte from `offset` to the end is zero, as block-gzip tools pad.
bool is_zero_padding(const archive_source& source, std::uint64_t offset) {
  std::array<std::uint8_t, 4096> chunk{};
  for (std::size_t got; (got = source.read(offset, chunk)) > 0; offset += got) {
    if (std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got),
                    [](std::uint8_t byte) { return byte != 0; })) {
      return false;
    }
  }
  return true;
}

}  // namespace

archive_listing list_gzip(const archive_source& source, std::string_view archive_name) {
  const header_reading header = read_header(source);
  if (header.problem) {
    return {{}, header.problem};
  }
  archive_entry entry;
  entry.name = header.name.value_or(without_suffix(archive_name, ".gz"));
  entry.size = std::nullopt;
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
  zlib_inflater inflater(gzip_window_bits);
  if (!inflater.ok()) {
    return fail(archive_fault::too_much_memory);
  }
  z_stream& stream = inflater.stream();
  std::vector<std::uint8_t> input(buffer_size);
  std::vector<std::uint8_t> output(buffer_size);
  std::uint64_t offset = 0;  // of the input's next byte not yet in the buffer
  for (;;) {
    if (stream.avail_in == 0) {
      const std::size_t count = source.read(offset, input);
      if (count == 0) {
        return fail(archive_fault::truncated);  // inside a member
      }
      offset += count;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(count);
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = output.size() - stream.avail_out;
    if (made > 0) {
      handlers.piece(0, std::span(output).first(made));
    }
    if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
      return fail(fault_of(stream));
    }
    if (result == Z_MEM_ERROR) {
      return fail(archive_fault::too_much_memory);
    }
    if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) {
      return fail(archive_fault::damaged);
    }
    if (result != Z_STREAM_END) {
      continue;
    }
    // Behind a member, as gunzip takes it: the end, another member, or zeros to the end.
    const std::uint64_t next = offset - stream.avail_in;
    std::array<std::uint8_t, std::size(gzip_magic)> mark{};
    const std::size_t got = source.read(next, mark);
    if (got == 0 || (mark[0] == 0 && is_zero_padding(source, next))) {
      break;
    }
    if (got < mark.size() && mark[0] == gzip_magic[0]) {
      return fail(archive_fault::truncated);  // a next member's first byte alone
    }
    if (!std::equal(mark.begin(), mark.end(), std::begin(gzip_magic))) {
      return fail(archive_fault::trailing_bytes);
    }
    inflateReset(&stream);
  }
  handlers.ended(0, std::nullopt);
  return std::nullopt;
}

}  // namespace brevanta
