#include "sync/core/base32.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace velto_sync_core {
namespace {

TEST(Base32Test, EncodesSixteenBytesInTwentySixLowerCaseCharacters) {
  std::array<uint8_t, 16> zeros{};
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  // "foobar" and ten more bytes: the published RFC 4648 prefix, then the tail.
  std::array<uint8_t, 16> foobar{'f', 'o', 'o', 'b', 'a', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(base32_encode(zeros), std::string(26, 'a'));
  // The last character carries the final 3 bits and two zero bits: 11100.
  EXPECT_EQ(base32_encode(ones), std::string(25, '7') + "4");
  EXPECT_EQ(base32_encode(foobar).substr(0, 9), "mzxw6ytbo");
  EXPECT_TRUE(is_tag(base32_encode(foobar)));
}

TEST(Base32Test, IsTagTakesOnlyTwentySixCharactersOfTheAlphabet) {
  const std::string good = "abcdefghijklmnopqrstuvwxyz";
  struct Case {
    std::string text;
    bool tag;
  } cases[] = {
      {good, true},
      {"234567abcdefghijklmnopqrst", true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaa7", true},  // low bits of the last character aren't checked
      {good.substr(0, 25), false},
      {good + "a", false},
      {"", false},
      {"Abcdefghijklmnopqrstuvwxyz", false},
      {"abcdefghijklmnopqrstuvwxy=", false},
      {"abcdefghijklmnopqrstuvwxy0", false},
      {"abcdefghijklmnopqrstuvwxy1", false},
      {"abcdefghijklmnopqrstuvwxy8", false},
      {"abcdefghijklmnopqrstuvwxy9", false},
      {"abcdefghijklm/opqrstuvwxyz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_tag(c.text), c.tag) << c.text;
}

}  // namespace
}  // namespace velto_sync_core
