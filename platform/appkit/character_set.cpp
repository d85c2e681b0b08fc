#include "platform/appkit/character_set.h"

#include <glib.h>

namespace appkit {
namespace {

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

unsigned long codePointLength(std::u16string_view text, unsigned long index) {
  return index + 1 < text.size() && isHigh(text[index]) && isLow(text[index + 1]) ? 2 : 1;
}

// Code points that stay with the one before them in a composed sequence.
bool extends(char32_t c) {
  if (c == 0x200D) return true;                   // zero-width joiner
  if (c >= 0x1F3FB && c <= 0x1F3FF) return true;  // skin-tone modifiers
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK: return true;
    default: return false;
  }
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

const NSCharacterSet& NSCharacterSet::lowercaseLetterCharacterSet() {
  static constexpr NSCharacterSet set(Kind::lowercaseLetter);
  return set;
}
const NSCharacterSet& NSCharacterSet::whitespaceAndNewlineCharacterSet() {
  static constexpr NSCharacterSet set(Kind::whitespaceAndNewline);
  return set;
}
const NSCharacterSet& NSCharacterSet::controlCharacterSet() {
  static constexpr NSCharacterSet set(Kind::control);
  return set;
}

bool NSCharacterSet::longCharacterIsMember(char32_t c) const {
  switch (kind_) {
    case Kind::lowercaseLetter:
      if (c < 0x80) return c >= 'a' && c <= 'z';
      return g_unichar_type(c) == G_UNICODE_LOWERCASE_LETTER;
    case Kind::whitespaceAndNewline: {
      if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
      if (c < 0x80) return false;
      GUnicodeType t = g_unichar_type(c);
      return t == G_UNICODE_SPACE_SEPARATOR || t == G_UNICODE_LINE_SEPARATOR || t == G_UNICODE_PARAGRAPH_SEPARATOR;
    }
    case Kind::control: {
      if (c < 0x20 || c == 0x7F) return true;
      if (c < 0x80) return false;
      GUnicodeType t = g_unichar_type(c);
      return t == G_UNICODE_CONTROL || t == G_UNICODE_FORMAT;
    }
  }
  return false;
}

char32_t codePointAt(std::u16string_view text, unsigned long index) {
  if (codePointLength(text, index) == 2)
    return 0x10000 + ((char32_t(text[index]) - 0xD800) << 10) + (char32_t(text[index + 1]) - 0xDC00);
  return text[index];
}

NSRange rangeOfComposedCharacterSequenceAtIndex(std::u16string_view text, unsigned long index) {
  if (index >= text.size()) return NSRange{text.size(), 0};
  // Back to the base: past the low half of a pair and any marks or joined code points before.
  unsigned long start = index;
  auto previous = [&](unsigned long at) {
    return at >= 2 && isLow(text[at - 1]) && isHigh(text[at - 2]) ? at - 2 : at - 1;
  };
  if (isLow(text[start]) && start > 0 && isHigh(text[start - 1])) --start;
  while (start > 0) {
    char32_t c = codePointAt(text, start);
    unsigned long before = previous(start);
    char32_t b = codePointAt(text, before);
    if (extends(c) || b == 0x200D) {
      start = before;
      continue;
    }
    break;
  }
  // Forwards: the base, then what extends it; a joiner takes the code point after it; two
  // regional indicators make one flag.
  unsigned long end = start + codePointLength(text, start);
  char32_t base = codePointAt(text, start);
  if (isRegionalIndicator(base) && end < text.size() && isRegionalIndicator(codePointAt(text, end)))
    end += codePointLength(text, end);
  while (end < text.size()) {
    char32_t c = codePointAt(text, end);
    if (!extends(c)) break;
    end += codePointLength(text, end);
    if (c == 0x200D && end < text.size()) end += codePointLength(text, end);
  }
  // A walk back that passed `index`'s own sequence start can't end before it.
  if (end <= index) end = index + codePointLength(text, index);
  return NSRange{start, end - start};
}

}  // namespace appkit
