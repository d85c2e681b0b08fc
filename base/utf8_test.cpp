#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velto::utf8 {
namespace {

TEST(UTF8, AcceptsOnlyWellFormedSequences) {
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
      {"abcdefgh\xed\xa0\x80" "abcdefgh", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(UTF8, DecodesAndWalksBackOverWellFormedAndBrokenText) {
  std::string_view text = "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82";
  EXPECT_EQ(codePointAt(text, 0).value, U'a');
  EXPECT_EQ(codePointAt(text, 1).value, U'\u00E9');
  EXPECT_EQ(codePointAt(text, 1).length, 2u);
  EXPECT_EQ(codePointAt(text, 3).value, U'\U0001F600');
  EXPECT_EQ(codePointAt(text, 3).length, 4u);
  // The cut-short sequence at the end reads one replacement character a byte.
  EXPECT_EQ(codePointAt(text, 7).value, U'\uFFFD');
  EXPECT_EQ(codePointAt(text, 7).length, 1u);
  EXPECT_FALSE(sequenceAt(text, 7));
  EXPECT_FALSE(sequenceAt(text, text.size()));
  EXPECT_EQ(codePointStart(text, 7), 3u);
  EXPECT_EQ(codePointStart(text, 3), 1u);
  EXPECT_EQ(codePointStart(text, 1), 0u);
  EXPECT_EQ(codePointStart(text, 0), 0u);
  EXPECT_EQ(codePointStart(text, 9), 8u);
  EXPECT_EQ(codePointStart("\x80\x80\x80\x80\x80", 5), 4u);
}

TEST(UTF8, LenientCopyReplacesEachBadByte) {
  EXPECT_EQ(lenient("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(lenient("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lenient("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lenient("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UTF8, Latin1BytesBecomeTheirCodePoints) {
  EXPECT_EQ(fromLatin1("caf\xE9 \xA0\xFF"), "caf\xC3\xA9 \xC2\xA0\xC3\xBF");
  EXPECT_EQ(fromLatin1(""), "");
  EXPECT_TRUE(isValid(fromLatin1("\x80\x81\xFE")));
}

}  // namespace
}  // namespace velto::utf8

TEST(UTF8, UTF16RoundTripsAndReplacesWhatCantBeSpelled) {
  EXPECT_EQ(velto::utf8::toUTF16("a\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"a\u00E9\U0001F600"));
  EXPECT_EQ(velto::utf8::fromUTF16(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(velto::utf8::toUTF16("a\xFF"), std::u16string(u"a\uFFFD"));
  std::u16string lone = {u'x', char16_t(0xD800), u'y', char16_t(0xDC00)};
  EXPECT_EQ(velto::utf8::fromUTF16(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}
