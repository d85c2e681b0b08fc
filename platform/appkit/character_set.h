// The system's character classes as the text system tests code points against them (lowercase
// letters, white space with newlines, control characters) from the Unicode general categories,
// and the string side of them: where a composed character sequence (a base with its combining
// marks, a surrogate pair, an emoji joined by zero-width joiners) begins and ends in UTF-16 text.
#pragma once

#include <string_view>

#include "platform/appkit/text_range.h"

namespace appkit {

class NSCharacterSet {
 public:
  enum class Kind {
    lowercaseLetter,       // general category Ll
    whitespaceAndNewline,  // Zs, Zl, Zp, tab, line feed to carriage return, U+0085
    control,               // Cc and Cf
  };
  static const NSCharacterSet& lowercaseLetterCharacterSet();
  static const NSCharacterSet& whitespaceAndNewlineCharacterSet();
  static const NSCharacterSet& controlCharacterSet();

  bool longCharacterIsMember(char32_t c) const;
  // A lone surrogate unit is tested as itself (it is in none of these sets but control's Cs-less
  // reading, so in none).
  bool characterIsMember(char16_t c) const { return longCharacterIsMember(c); }

  explicit constexpr NSCharacterSet(Kind kind) : kind_(kind) {}

 private:
  Kind kind_;
};

// The code point that begins at `index` (a surrogate pair read whole, a lone surrogate as itself).
char32_t codePointAt(std::u16string_view text, unsigned long index);
// The composed character sequence that holds the unit at `index` (which must be inside the text).
NSRange rangeOfComposedCharacterSequenceAtIndex(std::u16string_view text, unsigned long index);

}  // namespace appkit
