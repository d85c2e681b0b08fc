/*
 * Table tests for the string helpers, covering empty input, separators longer than one byte, white
 * space given as multi-byte UTF-8, every UTF-8 length boundary, and file URLs in both directions,
 * including ones that must give no path.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <utility>

namespace velto::strings {
namespace {

TEST(Strings, SplitKeepsEmptyPieces) {
  // Each case lists the text, the separator and the exact pieces; empty text gives one empty
  // piece, and a two-byte separator splits only at a full match.
  struct Case {
    std::string_view text, separator;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ",", {""}},
      {"a", ",", {"a"}},
      {"a,,b,", ",", {"a", "", "b", ""}},
      {"a--b-c", "--", {"a", "b-c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.text, c.separator), c.pieces) << c.text;
}

TEST(Strings, TrimAndJoin) {
  EXPECT_EQ(trim(" \ta b\t "), "a b");
  EXPECT_EQ(trim(" \t "), "");
  // A blank set of space and newline replaces the default of space and tab.
  EXPECT_EQ(trim("\n x \n", " \n"), "x");
  EXPECT_EQ(join(std::vector<std::string>{"a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(join(std::deque<std::string>{}, ","), "");
}

TEST(Strings, WhiteSpaceRunsCollapseToOneSpaceAndGoAtTheEnds) {
  struct Case {
    const char* text;
    const char* collapsed;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  one  two\n\nthree ", "one two three"},
      {"a\u00A0b\u0085c\u2028d\u2029e\u3000f", "a b c d e f"},
      {"\u3000\u00A0x\u2028", "x"},
      // Other characters stay, including other spaces and a lone lead byte of a wide one.
      {"a\u2009b \xE2", "a\u2009b \xE2"},
  };
  // Cases include the six ASCII white-space bytes, the five multi-byte spaces in and around words,
  // and bytes left untouched: a thin space and a lone lead byte.
  for (const Case& c : cases) EXPECT_EQ(collapsedWhitespace(c.text), c.collapsed) << c.text;
}

TEST(Strings, CodePointsBecomeUTF8AtEveryLengthBoundary) {
  // Each pair sits at the last or first value of a byte length, from one byte through four, up to
  // U+10FFFF.
  const std::pair<uint32_t, const char*> cases[] = {
      {0x41, "A"},          {0x7F, "\x7F"},          {0x80, "\xC2\x80"},         {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
  for (const auto& [codePoint, bytes] : cases) {
    std::string out = "x";
    appendUTF8(out, codePoint);
    EXPECT_EQ(out, std::string("x") + bytes) << codePoint;
  }
}

TEST(Strings, FileURLsKeepPlainCharactersAndEncodeTheRest) {
  EXPECT_EQ(fileURL("/tmp/a-b_c.d~e/f"), "file:///tmp/a-b_c.d~e/f");
  EXPECT_EQ(fileURL("/tmp/two words/%?#"), "file:///tmp/two%20words/%25%3F%23");
  EXPECT_EQ(fileURL("/tmp/\xC3\xA9"), "file:///tmp/%C3%A9");
}

TEST(Strings, LowerCaseTouchesOnlyASCIILetters) {
  // The "Ä" is two UTF-8 bytes outside A to Z, so it stays; only "N", "E" and "Z" change.
  EXPECT_EQ(lowerASCII("News.Example:8080/ÄZ"), "news.example:8080/Äz");
  EXPECT_EQ(lowerASCII(""), "");
}

TEST(Strings, AFileURLGivesItsLocalAbsolutePathDecoded) {
  // Cases cover localhost and any-case schemes, a cut query and fragment, partial or bad escapes
  // kept, a round trip through fileURL, and refusals for another host, no path, a relative path, a
  // NUL, another scheme and too-short text.
  const struct {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/a%20b.png", "/tmp/a b.png"},
      {"FILE://localhost/tmp/x", "/tmp/x"},
      {"file:/tmp/x?query#part", "/tmp/x"},
      {"file:///tmp/%C3%A9%2", "/tmp/\xC3\xA9%2"},
      {"file:///tmp/%zz", "/tmp/%zz"},
      {velto::strings::fileURL("/tmp/two words/%?#"), "/tmp/two words/%?#"},
      {"file://elsewhere/tmp/x", std::nullopt},
      {"file://localhost", std::nullopt},
      {"file:relative/x", std::nullopt},
      {"file:", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {std::string("file:///tmp/a\0b", 15), std::nullopt},
      {"https://host/tmp/x", std::nullopt},
      {"fil", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(velto::strings::fileURLPath(c.url), c.path) << c.url;
}

TEST(Strings, HTMLEscapingLeavesNothingThatEndsTextOrAnAttribute) {
  EXPECT_EQ(htmlEscaped("<a href=\"x\" title='y'>&amp;</a>"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
  EXPECT_EQ(htmlEscaped("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
}  // namespace velto::strings
