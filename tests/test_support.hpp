// Helpers shared by the tests: a temporary folder, files as byte vectors, and
// an independent, byte-by-byte model of the output DOL to compare against.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/byte_io.hpp"

namespace brevanta::testing {

using bytes = std::vector<std::uint8_t>;

// A fresh folder for each test, removed with everything in it afterwards.
class temporary_folder_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path folder;
};

// How many of the test program's allocations from now on succeed before one
// fails with std::bad_alloc; -1: all succeed.
extern std::atomic<int> allocations_before_failure;

void write_file(const std::filesystem::path& path, const bytes& content);

// The files of the tool's own in `folder`: those named `.brevanta-dol-*`, and
// those without a name there that the process `pid` has open, each as a path
// that reaches it (/proc/PID/fd/N).
std::vector<std::filesystem::path> own_files(const std::filesystem::path& folder, int pid);
bytes read_file(const std::filesystem::path& path);

bytes join(std::initializer_list<bytes> pieces);

// A sink that keeps every byte in `into`, and fails with ENOSPC a write that
// would take it past `room` bytes.
dol_sink memory_sink(bytes& into, std::size_t room = SIZE_MAX);
// A source that gives `first`, then fails with `error`.
byte_source failing_source(const bytes& first, int error);
// Deterministic bytes, every value from 0x00 to 0xFF among them.
bytes pattern(std::size_t size, std::uint8_t seed);

// The 16 header bytes of a data file.
bytes header(std::int32_t head_length, std::int32_t middle_length, std::int32_t tail_length,
             std::initializer_list<std::uint8_t> versions = {1, 5, 0, 3});

// The cartridge area and the cartridge record that a ROM should give, worked
// out one byte at a time without the tool's code.
bytes expected_area(const bytes& rom);
bytes expected_record(const bytes& rom);

// Cartridge ROMs made field by field, and copiers' dumps made from them.
struct header_fields {
  std::string system = "SEGA MEGA DRIVE ";
  std::string domestic_name = "BREVANTA TEST CARTRIDGE";
  std::string overseas_name = "BREVANTA TEST CARTRIDGE";
  std::string serial = "GM 00000000-00";
  std::string regions = "JUE";
};

void put_text(bytes& rom, std::size_t offset, std::size_t width, const std::string& text);
void put_u16(bytes& rom, std::size_t offset, std::uint16_t value);
void put_u32(bytes& rom, std::size_t offset, std::uint32_t value);

// The sum, one word at a time, with a lone last byte as a word's high byte.
std::uint16_t word_sum(const bytes& rom);

// A cartridge's first 0x200 bytes, field by field, then `body`; the stored
// checksum is the right one unless one is given.
bytes cartridge(const header_fields& fields, const bytes& body,
                std::optional<std::uint16_t> stored_checksum = std::nullopt);

// A Super Magic Drive's 512 bytes: the count of 16 KiB blocks, its signature, a Genesis game.
bytes smd_header(std::uint8_t blocks);

// Each 16 KiB block holds its odd bytes in the first half, its even bytes in the second.
bytes interleaved(const bytes& rom);

// A Multi Game Doctor's dump: no header; the odd bytes, then the even bytes.
bytes multi_game_doctor(const bytes& rom);

}  // namespace brevanta::testing
