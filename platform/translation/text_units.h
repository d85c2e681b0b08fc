// Text measured and cut the way translation needs it: characters are extended grapheme clusters,
// white space is the Unicode White_Space property, and sentences and words are ICU's break
// iterators' (the platform tokenizer). All offsets are byte offsets into the UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace translation_service {

enum class TextUnit { sentence, word };

// The number of characters of the text.
size_t characterCount(std::string_view text);
// Consecutive slices of `limit` characters (the last may be shorter); none for an empty text.
std::vector<std::string> characterSlices(std::string_view text, size_t limit);
// Where each token of the unit starts, in order: every sentence, or every word (not the spaces
// and punctuation between words).
std::vector<size_t> tokenStarts(std::string_view text, TextUnit unit);
// How many words the text has, counting no further than `atMost`.
size_t wordCount(std::string_view text, size_t atMost);

bool isWhiteSpace(char32_t c);
// The white space at the start or end of the text, and the text without it.
std::string_view leadingSpace(std::string_view text);
std::string_view trailingSpace(std::string_view text);
// The text with every white-space character dropped.
std::string withoutSpace(std::string_view text);
bool isBlank(std::string_view text);

}  // namespace translation_service
