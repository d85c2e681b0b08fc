/*
 * Tests the text measures against ICU's behaviour: grapheme clusters as characters, sentence and
 * word starts, capped word counts, and Unicode white space beyond ASCII. It also checks language
 * detection, names and preferred languages read from the environment.
 */
#include "platform/translation/text_units.h"

#include <gtest/gtest.h>

#include "platform/translation/language_services.h"

namespace translation_service {
namespace {

TEST(TextUnits, CharactersAreGraphemeClusters) {
  // "e" with a combining acute, a flag of two regional indicators, and a plain letter.
  std::string text = "e\xcc\x81\xf0\x9f\x87\xaa\xf0\x9f\x87\xb8x";
  // Three characters, although the bytes hold more code points than that.
  EXPECT_EQ(characterCount(text), 3u);
  // A limit of 2 puts the first two clusters in one slice and leaves the last letter alone.
  EXPECT_EQ(characterSlices(text, 2), (std::vector<std::string>{"e\xcc\x81\xf0\x9f\x87\xaa\xf0\x9f\x87\xb8", "x"}));
  EXPECT_EQ(characterCount(""), 0u);
}

TEST(TextUnits, TokensStartAtSentencesAndWords) {
  std::string text = "  One two. Three!";
  // Sentence starts skip leading white space, so the first is 2.
  EXPECT_EQ(tokenStarts(text, TextUnit::sentence), (std::vector<size_t>{2, 11}));
  // Only "One", "two" and "Three" start words; the full stop, "!" and spaces are not tokens.
  EXPECT_EQ(tokenStarts(text, TextUnit::word), (std::vector<size_t>{2, 6, 11}));
  EXPECT_EQ(wordCount("word", 2), 1u);
  EXPECT_EQ(wordCount("two words and more", 2), 2u);
}

TEST(TextUnits, WhiteSpaceIsUnicodes) {
  std::string nbsp = "\xc2\xa0";
  EXPECT_EQ(leadingSpace(" \n" + nbsp + "a b "), " \n" + nbsp);
  EXPECT_EQ(trailingSpace("a b\t" + nbsp), "\t" + nbsp);
  EXPECT_EQ(withoutSpace(" a b\n" + nbsp + "c"), "abc");
  EXPECT_TRUE(isBlank(""));
  // A non-space character between spaces makes the text not blank.
  EXPECT_FALSE(isBlank(" \xc2\xb7 "));
}

TEST(LanguageServices, DetectionNamesAndPreferredLanguages) {
  auto english = detectLanguage("The quick brown fox jumps over the lazy dog while the farmer watches from the porch.");
  ASSERT_TRUE(english);
  EXPECT_EQ(english->language, "en");
  EXPECT_GE(english->probability, 0.5);
  EXPECT_FALSE(detectLanguage(""));
  EXPECT_EQ(languageName("es"), "Spanish");
  EXPECT_EQ(languageName("qqq"), std::nullopt);
  // These calls change the process environment. LANGUAGE is unset before LC_ALL is tried, because
  // LANGUAGE would take precedence.
  setenv("LANGUAGE", "de_DE:fr", 1);
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de-DE", "fr"}));
  unsetenv("LANGUAGE");
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"pt-BR"}));
  unsetenv("LC_ALL");
}

}  // namespace
}  // namespace translation_service
