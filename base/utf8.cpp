#include "base/utf8.h"

#include <cstring>

namespace velto::utf8 {

std::optional<CodePoint> sequenceAt(std::string_view text, size_t at) {
  if (at >= text.size()) return std::nullopt;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return CodePoint{lead, 1};
  size_t length;
  char32_t value;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4 (overlong forms,
  // surrogates and values above U+10FFFF).
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  if (byte(1) < low || byte(1) > high) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(k) & 0x3F);
  }
  return CodePoint{value, length};
}

bool isValid(std::string_view bytes) {
  const char* data = bytes.data();
  size_t i = 0, n = bytes.size();
  while (i < n) {
    // Plain ASCII, eight bytes at a time: the common case.
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == n) break;
    auto sequence = sequenceAt(bytes, i);
    if (!sequence) return false;
    i += sequence->length;
  }
  return true;
}

CodePoint codePointAt(std::string_view text, size_t at) {
  if (auto sequence = sequenceAt(text, at)) return *sequence;
  return {0xFFFD, 1};
}

size_t codePointStart(std::string_view text, size_t end) {
  if (end == 0) return 0;
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  auto sequence = sequenceAt(text, start);
  return sequence && start + sequence->length == end ? start : end - 1;
}

std::string lenient(std::string_view bytes) {
  if (isValid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t i = 0; i < bytes.size();) {
    if (auto sequence = sequenceAt(bytes, i)) {
      out.append(bytes.substr(i, sequence->length));
      i += sequence->length;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

std::string fromLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::u16string toUTF16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    CodePoint cp = codePointAt(text, at);
    at += cp.length;
    if (cp.value >= 0x10000) {
      char32_t v = cp.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp.value));
    }
  }
  return out;
}

std::string fromUTF16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      put(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace velto::utf8
