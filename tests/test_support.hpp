// Helpers shared by the tests: a temporary folder, files as byte vectors, and
// an independent, byte-by-byte model of the output DOL to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace brevanta::testing {

using bytes = std::vector<std::uint8_t>;

// A fresh folder for each test, removed with everything in it afterwards.
class temporary_folder_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path folder;
};

void write_file(const std::filesystem::path& path, const bytes& content);
bytes read_file(const std::filesystem::path& path);

bytes join(std::initializer_list<bytes> pieces);
// Deterministic bytes, every value from 0x00 to 0xFF among them.
bytes pattern(std::size_t size, std::uint8_t seed);

// The 16 header bytes of a data file.
bytes header(std::int32_t head_length, std::int32_t middle_length, std::int32_t tail_length,
             std::initializer_list<std::uint8_t> versions = {1, 5, 0, 3});

// The cartridge area and the cartridge record that a ROM should give, worked
// out one byte at a time without the tool's code.
bytes expected_area(const bytes& rom);
bytes expected_record(const bytes& rom);

}  // namespace brevanta::testing
