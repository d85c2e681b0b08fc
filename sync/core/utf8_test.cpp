#include "sync/core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velto_sync_core {
namespace {

TEST(UTF8Test, AcceptsOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},                 // é
      {"\xe2\x82\xac", true},             // €
      {"\xef\xbb\xbf", true},             // U+FEFF
      {"\xf0\x9f\x98\x80", true},         // U+1F600
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
      {std::string("a\0b", 3), true},     // NUL is a character like any other
      {"\x80", false},                    // a lone continuation byte
      {"\xc3", false},                    // cut short
      {"\xe2\x82", false},
      {"\xc0\xaf", false},                // overlong "/"
      {"\xe0\x80\xaf", false},            // overlong
      {"\xf0\x80\x80\xaf", false},        // overlong
      {"\xed\xa0\x80", false},            // a surrogate
      {"\xf4\x90\x80\x80", false},        // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xc3\x28", false},                // a continuation byte missing
      // Long ASCII runs are read eight bytes at a time: a fault on either side of a word's edge.
      {"abcdefgh\xc3\xa9ijklmnop", true},
      {"abcdefg\xc3\xa9hijklmnop", true},
      {"abcdefghijklmno\x80", false},
      {"abcdefgh\xe2\x82", false},
      {"abcdefgh\xed\xa0\x80abcdefgh", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace velto_sync_core
