/*
 * Tests SecretBytes: its printed form, resizing and appending, moves, comparison, clearing, and
 * the wipe helper.
 */
#include "base/secret_bytes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace velto {
namespace {

TEST(SecretBytes, PrintsOnlyItsLength) {
  auto secret = SecretBytes::fromString("hunter2");
  std::ostringstream out;
  out << secret;
  EXPECT_EQ(out.str(), "<secret, 7 bytes>");
  EXPECT_EQ(secret.description(), "<secret, 7 bytes>");
}

TEST(SecretBytes, ResizeAndAppendKeepContents) {
  auto secret = SecretBytes::fromString("abc");
  // Growing pads with zero bytes.
  secret.resize(5);
  EXPECT_EQ(secret.view(), std::string_view("abc\0\0", 5));
  secret.resize(2);
  EXPECT_EQ(secret.view(), "ab");
  // Growing again must not bring back the bytes that were cut off.
  secret.resize(3);
  EXPECT_EQ(secret.view(), std::string_view("ab\0", 3));

  // A hundred appends of decimal numbers grow the storage several times, checking that the
  // contents survive each move to larger memory.
  SecretBytes grown;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::string piece = std::to_string(i);
    grown.append(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
    expected += piece;
  }
  EXPECT_EQ(grown.view(), expected);

  // Appending a secret to itself reads from storage that the append may move.
  auto twice = SecretBytes::fromString("xyz");
  twice.append(twice.data(), twice.size());
  EXPECT_EQ(twice.view(), "xyzxyz");
}

TEST(SecretBytes, MovesEmptyTheSourceAndCompare) {
  auto a = SecretBytes::fromString("key");
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(b.view(), "key");
  SecretBytes c = SecretBytes::fromString("other");
  // Move assignment replaces the old value "other" and empties b.
  c = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(c.view(), "key");
  // copy() makes an equal, separate secret; a differing byte or an extra byte makes two secrets
  // unequal.
  EXPECT_TRUE(c == c.copy());
  EXPECT_FALSE(c == SecretBytes::fromString("kez"));
  EXPECT_FALSE(c == SecretBytes::fromString("keys"));
  c.clear();
  EXPECT_TRUE(c.empty());
}

TEST(SecretBytes, WipeZeroes) {
  char buffer[] = "sensitive";
  // The buffer includes its terminating NUL, so all ten bytes are checked.
  wipe(buffer, sizeof buffer);
  for (char ch : buffer) EXPECT_EQ(ch, 0);
}

}  // namespace
}  // namespace velto
