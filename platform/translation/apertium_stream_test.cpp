/*
 * Tests the stream format both ways. Marked text written by toStream must read back unchanged.
 * Output shaped as the pipeline produces it must read into the expected runs or be refused. A NUL
 * in the text must never reach the stream.
 */
#include "platform/translation/apertium_stream.h"

#include <gtest/gtest.h>

namespace translation_service {
namespace {

TEST(ApertiumStream, MarkedTextReadsBackAsWritten) {
  // Covers the empty text, every reserved character, neighbouring linked runs, and a link whose
  // text has quotes, an ampersand and angle brackets.
  const AttributedText cases[] = {
      {},
      {{"plain [text] with ^special$ chars \\ / @ * {x} <b>", ""}},
      {{"Hello ", ""}, {"the house", "vc-piece:0"}, {" is ", "vc-piece:1"}, {"red.", ""}},
      {{"a\"quoted\"<link>&", "vc-gap:1\"&<>"}},
  };
  for (const AttributedText& text : cases) {
    auto back = fromStream(toStream(text));
    ASSERT_TRUE(back) << toStream(text);
    EXPECT_EQ(*back, text) << toStream(text);
  }
}

TEST(ApertiumStream, TheOutputsBlanksGiveLinksSpacingAndNothingElse) {
  struct Case {
    std::string stream;
    std::optional<AttributedText> runs;
  };
  // An absent result marks a stream fromStream must refuse: an unclosed blank, a dangling
  // backslash, a link left open, a close with none open, a link inside a link, and a bound blank
  // missing its second bracket.
  const Case cases[] = {
      // The pipeline merges neighbouring blanks and keeps their spacing.
      {"Tengo un[<a href=\"vc-piece:0\">]coche rojo[</a> <a href=\"vc-piece:1\">]y m\\\xc3\\\xa1s[</a>][]",
       AttributedText{{"Tengo un", ""}, {"coche rojo", "vc-piece:0"}, {" ", ""}, {"y m\xc3\xa1s", "vc-piece:1"}}},
      // A word-bound blank of the pipeline's own is dropped.
      {"[[t:b:x]]perro[[/]]", AttributedText{{"perro", ""}}},
      {"un [", std::nullopt},
      {"un \\", std::nullopt},
      {"[<a href=\"x\">]abierto", std::nullopt},
      {"[</a>]", std::nullopt},
      {"[<a href=\"x\"><a href=\"y\">]", std::nullopt},
      {"[[sin cerrar]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(fromStream(c.stream), c.runs) << c.stream;
}

TEST(ApertiumStream, ANulInTheTextCannotEndTheRequest) {
  // The constructor with a length keeps the NUL inside the text.
  std::string stream = toStream({{std::string("a\0b", 3), ""}});
  EXPECT_EQ(stream.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace translation_service
