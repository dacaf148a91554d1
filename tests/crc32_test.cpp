/*
 * Checks the CRC-32 of the standard check string in one go and in two pieces, the first piece's
 * result seeding the second.
 */
#include "intake/crc32.hpp"

#include "test_support.hpp"

namespace brevanta::testing {
namespace {

TEST(Crc32, KnownValueAndTheSameInPieces) {
  const std::string check = "123456789";
  const bytes digits(check.begin(), check.end());
  EXPECT_EQ(crc32_of(digits), 0xCBF43926u);
  EXPECT_EQ(crc32_of({}), 0u);
  EXPECT_EQ(crc32_of(std::span(digits).subspan(4), crc32_of(std::span(digits).first(4))),
            0xCBF43926u);
}

}  // namespace
}  // namespace brevanta::testing
