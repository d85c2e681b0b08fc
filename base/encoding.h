// Text encodings of bytes: base64 (standard and URL-safe), base32 (RFC 4648 alphabet), hex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::encoding {

enum class Base64Alphabet { Standard, URLSafe };

std::string base64Encode(std::span<const uint8_t> data, Base64Alphabet alphabet = Base64Alphabet::Standard,
                         bool padding = true);
// Strict: only the alphabet's characters, padding exactly as the length needs (optional for
// URL-safe when `requirePadding` is false), no white space, and unused bits zero.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text,
                                                 Base64Alphabet alphabet = Base64Alphabet::Standard,
                                                 bool requirePadding = true);

// Forgiving base64 for keys pasted by hand (an extension manifest's "key"): every character
// outside the standard alphabet (white space, line breaks, "=" padding or its absence) is
// skipped. None when no byte is left.
std::optional<std::vector<uint8_t>> base64DecodeLoosely(std::string_view text);

// The value of one base64 digit (0 to 63), -1 for a character outside the alphabet; for readers
// with padding and blank rules of their own.
int base64DigitValue(char32_t c, Base64Alphabet alphabet = Base64Alphabet::Standard);

// RFC 4648 base32; `lowerCase` writes "a".."z" "2".."7"; no padding when `padding` is false.
std::string base32Encode(std::span<const uint8_t> data, bool lowerCase = false, bool padding = true);
// Accepts either case; padding optional.
std::optional<std::vector<uint8_t>> base32Decode(std::string_view text);

std::string hexEncode(std::span<const uint8_t> data, bool upperCase = false);
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text);

}  // namespace velto::encoding
