/*
 * Checks that random UUIDs carry the version and variant digits and differ, that text spells known
 * bytes in both cases, and that isUUID rejects wrong lengths, characters and hyphen places.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace velto::uuid {
namespace {

TEST(UUID, RandomOnesAreVersionFourAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto made = random();
    ASSERT_TRUE(made);
    EXPECT_TRUE(isUUID(*made)) << *made;
    // Index 14 is the version digit. Index 19 opens the fourth group, whose top bits 10 allow only
    // 8, 9, A or B in the default upper case.
    EXPECT_EQ((*made)[14], '4');
    EXPECT_NE(std::string("89AB").find((*made)[19]), std::string::npos) << *made;
    seen.insert(*made);
  }
  EXPECT_EQ(seen.size(), 64u);
  std::string lower = forName(Letters::lower);
  EXPECT_TRUE(isUUID(lower));
  EXPECT_EQ(lower.find_first_of("ABCDEF"), std::string::npos);
}

TEST(UUID, TextOfBytesAndItsCheck) {
  const uint8_t bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(text(bytes), "00112233-4455-6677-8899-AABBCCDDEEFF");
  EXPECT_EQ(text(bytes, Letters::lower), "00112233-4455-6677-8899-aabbccddeeff");
  // Data stores on disk are named so: the marking of a name-based UUID must not move.
  EXPECT_EQ(nameBased(bytes), "00112233-4455-5677-8899-AABBCCDDEEFF");
  EXPECT_TRUE(isUUID("00112233-4455-6677-8899-aabbccddeeff"));
  // Empty, one digit short, a non-hex G, hyphens in the wrong places, and underscores in place of
  // hyphens.
  for (std::string_view bad : {"", "00112233-4455-6677-8899-AABBCCDDEEF", "00112233-4455-6677-8899-AABBCCDDEEFG",
                               "0011223344556677-8899-AABB-CCDDEEFF", "00112233_4455_6677_8899_AABBCCDDEEFF"})
    EXPECT_FALSE(isUUID(bad)) << bad;
}

}  // namespace
}  // namespace velto::uuid
