/*
 * Gives the tests temporary folders, files, sources and sinks in memory, and ROM images built byte
 * by byte. The ROM builders rest on each other: cartridge joins a blank header to a body, fills it
 * through the put_ functions and adds the checksum from word_sum, and its result can go through a
 * copier layout. The expected_ functions work out by plain loops what a ROM's area and record
 * should hold. Nothing is shared between calls, so equal arguments give equal bytes.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "intake/rom_header.hpp"

namespace brevanta::testing {

namespace {
constexpr std::size_t area_size = 4 * 1024 * 1024;
}

void temporary_folder_test::SetUp() {
  // mkdtemp writes the chosen name over the six X's, so it needs a string of its own that it may
  // change.
  std::string name = (std::filesystem::temp_directory_path() / "brevanta-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  folder = name;
}

void temporary_folder_test::TearDown() {
  std::error_code ignored;
  // The overload with an error code does not throw, so a failed removal does not fail the test.
  std::filesystem::remove_all(folder, ignored);
}

void write_file(const std::filesystem::path& path, const bytes& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  // A failed assertion leaves just this function; the calling test goes on.
  ASSERT_TRUE(file.good()) << path;
}

// Finds the files of process `pid` that are still in `folder`: those with the prefix by their
// directory entries, those without a name by the process's open descriptors. The latter are given
// as paths below /proc.
std::vector<std::filesystem::path> own_files(const std::filesystem::path& folder, int pid) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator(folder, gone)) {
    if (entry.path().filename().string().starts_with(".brevanta-dol-")) {
      found.push_back(entry.path());
    }
  }
  // Linux shows a file without a name as "FOLDER/#INODE (deleted)".
  const std::string unnamed = (folder / "#").string();
  // A folder or process that is gone gives an empty range instead of an exception.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone)) {
    const std::string target = fs::read_symlink(entry.path(), gone).string();
    // A descriptor may be closed between its listing and the reading of its link, so the error is
    // looked at first.
    if (!gone && target.starts_with(unnamed) && target.ends_with(" (deleted)")) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// A file that cannot be opened gives empty bytes, not an error.
bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The sink appends to `into` by reference, so `into` must outlive it.
dol_sink memory_sink(bytes& into, std::size_t room) {
  // A write that does not fit is refused whole.
  const auto fits = [&into, room](std::uint64_t count) {
    // The min keeps the subtraction from wrapping when `into` already holds more than `room`. With
    // room for 10 and 8 held, 2 more bytes fit and 3 do not.
    return count <= room - std::min(room, into.size());
  };
  return {.write =
              [fits, &into](dol_piece, std::span<const std::uint8_t> piece) {
                if (!fits(piece.size())) {
                  return false;
                }
                into.insert(into.end(), piece.begin(), piece.end());
                return true;
              },
          .fill =
              [fits, &into](dol_piece, std::uint8_t value, std::uint64_t count) {
                if (!fits(count)) {
                  return false;
                }
                into.insert(into.end(), static_cast<std::size_t>(count), value);
                return true;
              },
          .error = [] { return ENOSPC; }};
}

byte_source failing_source(const bytes& first, int error) {
  // Its own copy, so that the source may outlive `first`.
  const auto held = std::make_shared<const bytes>(first);
  auto given = std::make_shared<byte_source>(memory_source(*held));
  // The error stays 0 while bytes are left, so a reader gets all of `first` before it meets the
  // failure. The read function also holds the copied bytes, which keeps them alive.
  return {.read = [held, given](std::size_t limit) { return given->read(limit); },
          .has_more = [given] { return given->has_more(); },
          .error = [given, error] { return given->has_more() ? 0 : error; }};
}

bytes join(std::initializer_list<bytes> pieces) {
  bytes joined;
  for (const bytes& piece : pieces) {
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  return joined;
}

// Repeatable bytes that look random: the same seed gives the same bytes, and a shorter pattern is
// the start of a longer one. The top byte of the state is taken because the low bits of such a
// generator repeat soon.
bytes pattern(std::size_t size, std::uint8_t seed) {
  bytes result(size);
  std::uint32_t state = 0x9E3779B9u ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    result[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return result;
}

bytes header(std::int32_t head_length, std::int32_t middle_length, std::int32_t tail_length,
             std::initializer_list<std::uint8_t> versions) {
  bytes result;
  for (const std::int32_t length : {head_length, middle_length, tail_length}) {
    // Unsigned, so that a negative length can be written too: -1 becomes FF FF FF FF. The shifts
    // put the highest byte first.
    const auto value = static_cast<std::uint32_t>(length);
    for (const int shift : {24, 16, 8, 0}) {
      result.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  result.insert(result.end(), versions);
  return result;
}

// A longer ROM is cut at 4 MiB and a shorter one is filled up with 0xFF.
bytes expected_area(const bytes& rom) {
  bytes area(rom.begin(),
             rom.begin() + static_cast<std::ptrdiff_t>(std::min(rom.size(), area_size)));
  area.resize(area_size, 0xFF);
  return area;
}

// Sixteen bytes: the length used, highest byte first, then one check byte for each of 12 lanes. A
// ROM of the single byte 01 gives 00 00 00 01, then FE, then eleven times FF.
bytes expected_record(const bytes& rom) {
  const std::size_t length = std::min(rom.size(), area_size);
  bytes record = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  for (std::size_t lane = 0; lane < 12; ++lane) {
    std::uint8_t value = 0;
    // Lane n takes the bytes n, n + 12, n + 24 and so on, within the cut length.
    for (std::size_t i = lane; i < length; i += 12) {
      value ^= rom[i];
    }
    record.push_back(static_cast<std::uint8_t>(~value));
  }
  return record;
}

// Fills exactly `width` bytes: short text is padded with blanks and long text is cut. The field
// must lie inside the ROM.
void put_text(bytes& rom, std::size_t offset, std::size_t width, const std::string& text) {
  for (std::size_t i = 0; i < width; ++i) {
    rom[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  }
}

void put_u16(bytes& rom, std::size_t offset, std::uint16_t value) {
  rom[offset] = static_cast<std::uint8_t>(value >> 8);
  rom[offset + 1] = static_cast<std::uint8_t>(value);
}

void put_u32(bytes& rom, std::size_t offset, std::uint32_t value) {
  put_u16(rom, offset, static_cast<std::uint16_t>(value >> 16));
  put_u16(rom, offset + 2, static_cast<std::uint16_t>(value));
}

std::uint16_t word_sum(const bytes& rom) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0x200; at < rom.size(); at += 2) {
    // An odd last byte counts as the high half of a word. The bytes 12 34 56 from 0x200 on give
    // 0x1234 + 0x5600 = 0x6834.
    sum += static_cast<std::uint32_t>(rom[at] << 8 | (at + 1 < rom.size() ? rom[at + 1] : 0));
  }
  return static_cast<std::uint16_t>(sum);
}

bytes cartridge(const header_fields& fields, const bytes& body,
                std::optional<std::uint16_t> stored_checksum) {
  bytes rom = join({bytes(0x200, 0), body});
  put_u32(rom, 0x000, 0x00FFFE00);  // the stack
  put_u32(rom, 0x004, 0x00000200);  // the entry point
  put_text(rom, 0x100, 16, fields.system);
  put_text(rom, 0x110, 16, "(C)BRVT 2024.JAN");
  put_text(rom, 0x120, 48, fields.domestic_name);
  put_text(rom, 0x150, 48, fields.overseas_name);
  put_text(rom, 0x180, 14, fields.serial);
  put_text(rom, 0x190, 16, "J");
  put_u32(rom, 0x1A0, 0);
  // The address of the last byte, not the size. The header alone is 0x200 bytes, so this cannot
  // wrap.
  put_u32(rom, 0x1A4, static_cast<std::uint32_t>(rom.size() - 1));
  put_u32(rom, 0x1A8, 0x00FF0000);
  put_u32(rom, 0x1AC, 0x00FFFFFF);
  put_text(rom, 0x1B0, 64, "");
  put_text(rom, 0x1F0, 16, fields.regions);
  // The sum starts behind the header, so the fields written above do not change it. A test that
  // wants a wrong checksum passes its own.
  put_u16(rom, 0x18E, stored_checksum.value_or(word_sum(rom)));
  return rom;
}

// The count is one byte and should match the data that follows, as 3 does for three copier blocks.
bytes smd_header(std::uint8_t blocks) {
  bytes header(512, 0);
  header[0] = blocks;
  header[1] = 0x03;
  header[8] = 0xAA;
  header[9] = 0xBB;
  header[10] = 0x06;
  return header;
}

// Within each block the odd bytes fill the first half and the even bytes the second. The size must
// be a multiple of copier_block_size, or the last block would reach past the end.
bytes interleaved(const bytes& rom) {
  bytes result(rom.size());
  for (std::size_t block = 0; block < rom.size(); block += copier_block_size) {
    for (std::size_t i = 0; i < copier_block_size / 2; ++i) {
      result[block + i] = rom[block + 2 * i + 1];
      result[block + copier_block_size / 2 + i] = rom[block + 2 * i];
    }
  }
  return result;
}

// The same split made once over the whole ROM instead of block by block, so the two layouts agree
// for a ROM of one block. The size should be even, as a last odd byte would be left as 0.
bytes multi_game_doctor(const bytes& rom) {
  bytes result(rom.size());
  const std::size_t half = rom.size() / 2;
  for (std::size_t i = 0; i < half; ++i) {
    result[i] = rom[2 * i + 1];
    result[half + i] = rom[2 * i];
  }
  return result;
}

}  // namespace brevanta::testing
