/*
 * Measures UTF-8 text with ICU. Breaks wraps a UText over the bytes and a break iterator of the
 * requested type, and closes both on destruction. characterEnds, tokenStarts and wordCount walk
 * its boundaries, which are byte offsets because the UText reads UTF-8. next decodes one code
 * point and underlies the white-space helpers, which scan from the start or back from the end.
 */
#include "platform/translation/text_units.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace translation_service {

namespace {

// Owns the UText and the iterator and closes them once; copying is deleted so two copies cannot
// close the same handles. Callers test breaks before use.
struct Breaks {
  UText* text = nullptr;
  UBreakIterator* breaks = nullptr;
  Breaks(std::string_view s, UBreakIteratorType type) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads s in place, so s must outlive the Breaks.
    text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    breaks = ubrk_open(type, "en", nullptr, 0, &status);
    if (U_FAILURE(status)) return;
    ubrk_setUText(breaks, text, &status);
    // If attaching the text fails, the iterator is closed and nulled so callers see no iterator.
    if (U_FAILURE(status)) {
      ubrk_close(breaks);
      breaks = nullptr;
    }
  }
  ~Breaks() {
    if (breaks) ubrk_close(breaks);
    if (text) utext_close(text);
  }
  Breaks(const Breaks&) = delete;
  Breaks& operator=(const Breaks&) = delete;
};

// The code point at byte i (advancing i); a malformed byte reads as one replacement character.
char32_t next(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t at = static_cast<int32_t>(i);
  // U8_NEXT advances `at` past the code point and sets c negative for malformed bytes.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The byte offset where each grapheme cluster ends, in order; for non-empty text the last one
// equals the text's size.
std::vector<size_t> characterEnds(std::string_view text) {
  std::vector<size_t> ends;
  if (text.empty()) return ends;
  Breaks b(text, UBRK_CHARACTER);
  // Without an iterator, each code point counts as a character.
  if (!b.breaks) {
    for (size_t i = 0; i < text.size();) {
      next(text, i);
      ends.push_back(i);
    }
    return ends;
  }
  // Starting from ubrk_next skips offset 0, so each boundary pushed is the end of a cluster.
  for (int32_t at = ubrk_next(b.breaks); at != UBRK_DONE; at = ubrk_next(b.breaks)) ends.push_back(static_cast<size_t>(at));
  return ends;
}

}  // namespace

size_t characterCount(std::string_view text) { return characterEnds(text).size(); }

std::vector<std::string> characterSlices(std::string_view text, size_t limit) {
  // A limit of 0 is treated as 1.
  if (limit < 1) limit = 1;
  std::vector<size_t> ends = characterEnds(text);
  std::vector<std::string> slices;
  size_t start = 0;
  // n indexes the end of every limit-th character. With limit 2 and ends {3, 11, 12}, n=1 cuts the
  // first slice at byte 11, and n=3 ends the loop.
  for (size_t n = limit - 1; n < ends.size(); n += limit) {
    slices.emplace_back(text.substr(start, ends[n] - start));
    start = ends[n];
  }
  // The remainder becomes a shorter last slice; empty text gives no slices.
  if (start < text.size()) slices.emplace_back(text.substr(start));
  return slices;
}

std::vector<size_t> tokenStarts(std::string_view text, TextUnit unit) {
  std::vector<size_t> starts;
  if (text.empty()) return starts;
  Breaks b(text, unit == TextUnit::sentence ? UBRK_SENTENCE : UBRK_WORD);
  // Without an iterator, the whole text counts as one token starting at 0.
  if (!b.breaks) return {0};
  int32_t from = ubrk_first(b.breaks);
  for (int32_t to = ubrk_next(b.breaks); to != UBRK_DONE; from = to, to = ubrk_next(b.breaks)) {
    // Word boundaries also enclose spaces and punctuation, whose rule status is UBRK_WORD_NONE.
    if (unit == TextUnit::word && ubrk_getRuleStatus(b.breaks) == UBRK_WORD_NONE) continue;
    // A sentence starts at its first character; the white space before it is no part of it.
    if (unit == TextUnit::sentence) {
      std::string_view sentence = text.substr(from, to - from);
      if (isBlank(sentence)) continue;
      // Example: in "  One two. Three!" the first sentence segment begins with two spaces, so its
      // start is 2, not 0.
      from += static_cast<int32_t>(leadingSpace(sentence).size());
    }
    starts.push_back(static_cast<size_t>(from));
  }
  return starts;
}

size_t wordCount(std::string_view text, size_t atMost) {
  if (text.empty() || atMost == 0) return 0;
  Breaks b(text, UBRK_WORD);
  // Without an iterator this answers 0, while tokenStarts answers one token.
  if (!b.breaks) return 0;
  size_t words = 0;
  ubrk_first(b.breaks);
  // The loop stops once atMost words are counted: "two words and more" with atMost 2 gives 2.
  for (int32_t to = ubrk_next(b.breaks); to != UBRK_DONE && words < atMost; to = ubrk_next(b.breaks))
    if (ubrk_getRuleStatus(b.breaks) != UBRK_WORD_NONE) ++words;
  return words;
}

bool isWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view leadingSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    if (!isWhiteSpace(next(text, at))) break;
    i = at;
  }
  return text.substr(0, i);
}

std::string_view trailingSpace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t at = start;
    // If decoding from that lead byte does not end exactly at end, the bytes are malformed and the
    // scan stops there.
    if (!isWhiteSpace(next(text, at)) || at != end) break;
    end = start;
  }
  return text.substr(end);
}

std::string withoutSpace(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    // next advances i even over malformed bytes, so the loop always moves forward.
    if (!isWhiteSpace(next(text, i))) out.append(text.substr(start, i - start));
  }
  return out;
}

// A text is blank when all of it is leading white space; the empty text is blank.
bool isBlank(std::string_view text) { return leadingSpace(text).size() == text.size(); }

}  // namespace translation_service
