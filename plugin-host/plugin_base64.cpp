/*
 * Converts between byte-valued UTF-16 text and base64. encode narrows each unit to a byte and
 * hands the bytes to encoding::base64Encode. decode strips white space and trailing padding, turns
 * each digit into six bits and emits one unit for each whole byte collected.
 */
#include "plugin-host/plugin_base64.h"

#include <cstdint>
#include <vector>

#include "base/encoding.h"

namespace velto::pluginhost::PluginBase64 {

std::optional<std::u16string> encode(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  for (char16_t unit : text) {
    if (unit > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(unit));
  }
  const std::string encoded = encoding::base64Encode(bytes);
  return std::u16string(encoded.begin(), encoded.end());
}

std::optional<std::u16string> decode(std::u16string_view input) {
  std::u16string text;
  text.reserve(input.size());
  for (char16_t c : input) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
    text.push_back(c);
  }
  // Padding is stripped only from a length that is a multiple of four, so "YQ=" keeps its "=" and
  // fails at the digit check.
  if (text.size() % 4 == 0 && !text.empty() && text.back() == '=') {
    text.pop_back();
    if (!text.empty() && text.back() == '=') text.pop_back();
  }
  if (text.size() % 4 == 1) return std::nullopt;
  // What's left is unpadded; the bits of an incomplete last group that fall outside a whole
  // byte are dropped.
  std::u16string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char16_t c : text) {
    const int v = encoding::base64DigitValue(c);
    if (v < 0) return std::nullopt;  // also any "=" left in the text
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Example: "YQ" gives 24 then 16; after the second digit 12 bits are held, (1552 >> 4) & 0xFF
    // is 97 ("a"), and the last 4 bits are left over.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char16_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace velto::pluginhost::PluginBase64
