#include "base/strings.h"

#include <gtest/gtest.h>

#include <deque>

namespace velto::strings {
namespace {

TEST(Strings, SplitKeepsEmptyPieces) {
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
  EXPECT_EQ(trim("\n x \n", " \n"), "x");
  EXPECT_EQ(join(std::vector<std::string>{"a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(join(std::deque<std::string>{}, ","), "");
}

}  // namespace

TEST(Strings, FileURLsKeepPlainCharactersAndEncodeTheRest) {
  EXPECT_EQ(velto::strings::fileURL("/tmp/a-b_c.d~e/f"), "file:///tmp/a-b_c.d~e/f");
  EXPECT_EQ(velto::strings::fileURL("/tmp/two words/%?#"), "file:///tmp/two%20words/%25%3F%23");
  EXPECT_EQ(velto::strings::fileURL("/tmp/\xC3\xA9"), "file:///tmp/%C3%A9");
}

}  // namespace velto::strings
