// The one UTF-8 reader: strict validation (no overlong forms, surrogates or values above
// U+10FFFF), decoding one code point at a time, walking back to where a code point begins, a
// lenient copy that replaces every byte beginning no well-formed sequence with U+FFFD, and Latin-1
// bytes as UTF-8, and UTF-16 both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::utf8 {

// Whole text of well-formed UTF-8.
bool isValid(std::string_view bytes);
inline bool isValid(std::span<const uint8_t> bytes) {
  return isValid(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct CodePoint {
  char32_t value;
  size_t length;  // bytes, 1 to 4
};

// The well-formed sequence that begins at byte `at`; none for anything else (or `at` at the end).
std::optional<CodePoint> sequenceAt(std::string_view text, size_t at);
// The same, never failing: a byte that begins no well-formed sequence reads as U+FFFD, one byte
// long, so walkers over text of unknown origin always move on.
CodePoint codePointAt(std::string_view text, size_t at);
// Where the code point that ends just before byte `end` begins, read as codePointAt does.
size_t codePointStart(std::string_view text, size_t end);

// The text with each byte that begins no well-formed sequence replaced by U+FFFD.
std::string lenient(std::string_view bytes);
// Latin-1 bytes (each byte its own code point) as UTF-8.
std::string fromLatin1(std::string_view bytes);
inline std::string fromLatin1(std::span<const uint8_t> bytes) {
  return fromLatin1(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// UTF-16 units of the text as codePointAt reads it; and back, an unpaired surrogate as U+FFFD.
std::u16string toUTF16(std::string_view text);
std::string fromUTF16(std::u16string_view units);

}  // namespace velto::utf8
