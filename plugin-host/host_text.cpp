#include "plugin-host/host_text.h"

#include <cstdint>

#include "base/utf8.h"

namespace velto::pluginhost::text {
namespace {

void appendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Decodes by the web's UTF-8 decoder: a byte that can't continue a sequence ends it with one
// error and is looked at again as the start of the next. Answers false at the first error when
// `strict`.
bool decode(std::string_view bytes, std::u16string& out, bool strict) {
  out.reserve(bytes.size());
  uint32_t cp = 0;
  int needed = 0, seen = 0;
  uint8_t lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x07;
      } else {
        if (strict) return false;
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is examined again as a new start.
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      if (strict) return false;
      out.push_back(0xFFFD);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      appendCodePoint(out, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) {
    if (strict) return false;
    out.push_back(0xFFFD);
  }
  return true;
}

}  // namespace

std::u16string utf16FromUTF8Lenient(std::string_view bytes) {
  std::u16string out;
  decode(bytes, out, false);
  return out;
}

std::optional<std::u16string> utf16FromUTF8Strict(std::string_view bytes) {
  std::u16string out;
  if (!decode(bytes, out, true)) return std::nullopt;
  return out;
}

std::string utf8FromUTF16(std::u16string_view units) { return velto::utf8::fromUTF16(units); }

}  // namespace velto::pluginhost::text
