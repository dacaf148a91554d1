#include "test_support.hpp"

#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace brevanta::testing {

namespace {
constexpr std::size_t area_size = 4 * 1024 * 1024;
}

void temporary_folder_test::SetUp() {
  std::string name = (std::filesystem::temp_directory_path() / "brevanta-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  folder = name;
}

void temporary_folder_test::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

void write_file(const std::filesystem::path& path, const bytes& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(file.good()) << path;
}

bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bytes join(std::initializer_list<bytes> pieces) {
  bytes joined;
  for (const bytes& piece : pieces) {
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  return joined;
}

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
    const auto value = static_cast<std::uint32_t>(length);
    for (const int shift : {24, 16, 8, 0}) {
      result.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  result.insert(result.end(), versions);
  return result;
}

bytes expected_area(const bytes& rom) {
  bytes area(rom.begin(),
             rom.begin() + static_cast<std::ptrdiff_t>(std::min(rom.size(), area_size)));
  area.resize(area_size, 0xFF);
  return area;
}

bytes expected_record(const bytes& rom) {
  const std::size_t length = std::min(rom.size(), area_size);
  bytes record = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  for (std::size_t lane = 0; lane < 12; ++lane) {
    std::uint8_t value = 0;
    for (std::size_t i = lane; i < length; i += 12) {
      value ^= rom[i];
    }
    record.push_back(static_cast<std::uint8_t>(~value));
  }
  return record;
}

}  // namespace brevanta::testing
