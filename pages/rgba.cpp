/*
 * Parses a hex colour string into an RGBA with components from 0 to 1. Horizontal space, ASCII or
 * Unicode, is trimmed from both ends, an optional "#" is removed, and then the digits are read as
 * one number. Six digits get an opaque alpha appended. The number is then split into four bytes.
 */
#include "pages/rgba.h"

#include <cstdint>

namespace pages {

namespace {

// Space, tab and the other horizontal spaces of Unicode, as UTF-8.
size_t horizontalSpaceAt(std::string_view text, size_t i, bool backwards) {
  // These are the multibyte spaces, each matched as its exact UTF-8 byte sequence.
  static constexpr std::string_view multi[] = {
      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};
  // Going backwards, the text before i is checked. Going forwards, the text from i onward is
  // checked. The return value is the byte length of the space found, or 0 if there is none.
  std::string_view rest = backwards ? text.substr(0, i) : text.substr(i);
  if (!rest.empty() && (backwards ? rest.back() : rest.front()) == ' ') return 1;
  if (!rest.empty() && (backwards ? rest.back() : rest.front()) == '\t') return 1;
  for (std::string_view space : multi) {
    if (backwards ? rest.ends_with(space) : rest.starts_with(space)) return space.size();
  }
  return 0;
}

std::string_view trimmed(std::string_view text) {
  size_t start = 0;
  while (size_t n = horizontalSpaceAt(text, start, false)) start += n;
  size_t end = text.size();
  // Stopping at start keeps trailing trimming from reaching into space already removed at the
  // front.
  while (end > start) {
    size_t n = horizontalSpaceAt(text, end, true);
    if (!n) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<RGBA> RGBA::fromHex(std::string_view text) {
  std::string_view digits = trimmed(text);
  if (digits.starts_with('#')) digits.remove_prefix(1);
  // The length is checked after trimming and after dropping "#", so "# ff8000" fails: once "#" is
  // removed, the space is part of the digits.
  if (digits.size() != 6 && digits.size() != 8) return std::nullopt;
  size_t count = digits.size();
  // A leading "+" is taken by the number reader and counts as one of the characters.
  std::string_view body = digits.starts_with('+') ? digits.substr(1) : digits;
  if (body.empty()) return std::nullopt;
  uint64_t value = 0;
  // There are at most eight digits, which fit in 32 bits, so the value cannot overflow.
  for (char c : body) {
    int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  // For example, "#ff8000" reads as 0xff8000 and becomes 0xff8000ff, giving red 1, green 128/255
  // (about 0.502), blue 0 and alpha 1.
  if (count == 6) value = (value << 8) + 255;
  RGBA colour;
  colour.red = static_cast<double>((value >> 24) & 0xFF) / 255.0;
  colour.green = static_cast<double>((value >> 16) & 0xFF) / 255.0;
  colour.blue = static_cast<double>((value >> 8) & 0xFF) / 255.0;
  colour.alpha = static_cast<double>(value & 0xFF) / 255.0;
  return colour;
}

}  // namespace pages
