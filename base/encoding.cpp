/*
 * Encodes and decodes base64 in its standard and URL alphabets, base32 and hex. Each decoding
 * alphabet becomes a 256-entry table of digit values, with -1 for foreign characters, built once
 * on first use in function-local statics. Strict decoding first strips the trailing '=' run with
 * splitPadding and checks the body length and padding count. It then feeds the body through
 * decodeSymbols, which rejects non-zero leftover bits so that each byte string has a single
 * accepted spelling. base64DecodeLoosely instead skips every character outside the alphabet and
 * accepts whatever remains.
 */
#include "base/encoding.h"

#include <array>

namespace velto::encoding {
namespace {

constexpr char kBase64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase32Upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr char kBase32Lower[] = "abcdefghijklmnopqrstuvwxyz234567";

// Value of each character in an alphabet, -1 for characters outside it.
using Table = std::array<int8_t, 256>;

// Maps each alphabet character to its index and leaves every other character at -1; in the
// standard base64 table 'A' maps to 0 and '/' to 63.
Table tableOf(const char* alphabet, size_t size) {
  Table table;
  table.fill(-1);
  for (size_t i = 0; i < size; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

// Both tables are built on the first call and shared afterwards.
const Table& base64Table(Base64Alphabet alphabet) {
  static const Table standard = tableOf(kBase64Standard, 64);
  static const Table url = tableOf(kBase64URL, 64);
  return alphabet == Base64Alphabet::URLSafe ? url : standard;
}

const Table& base32Table() {
  // Starts from the upper-case table and adds the 26 lower-case letters, so decoding accepts
  // either case; the digits 2 to 7 need no second entry.
  static const Table table = [] {
    Table t = tableOf(kBase32Upper, 32);
    for (size_t i = 0; i < 26; ++i) t[static_cast<uint8_t>(kBase32Lower[i])] = static_cast<int8_t>(i);
    return t;
  }();
  return table;
}

}  // namespace

int base64DigitValue(char32_t c, Base64Alphabet alphabet) {
  // Code points of 256 and above cannot index the table and always count as foreign.
  return c < 256 ? base64Table(alphabet)[static_cast<uint8_t>(c)] : -1;
}

namespace {

// Splits off the trailing '=' run; answers false when '=' appears anywhere else.
bool splitPadding(std::string_view text, std::string_view& body, size_t& padding) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=') --end;
  body = text.substr(0, end);
  padding = text.size() - end;
  // An '=' left in the body means padding sits mid-text, so "QQ==QQ" fails.
  return body.find('=') == std::string_view::npos;
}

// Decodes groups of `bits`-bit symbols into bytes; false on a foreign character or when the
// bits left over at the end are not all zero (a second spelling of the same bytes).
bool decodeSymbols(std::string_view body, const Table& table, unsigned bits, std::vector<uint8_t>& out) {
  uint32_t buffer = 0;
  unsigned held = 0;
  // Each symbol carries `bits` bits, so body.size() * bits / 8 bytes is an upper bound on the
  // output.
  out.reserve(body.size() * bits / 8);
  for (char c : body) {
    int v = table[static_cast<uint8_t>(c)];
    if (v < 0) return false;
    // The buffer never holds more than 12 bits, at most 7 left over plus one symbol, so uint32_t
    // never overflows.
    buffer = (buffer << bits) | static_cast<uint32_t>(v);
    held += bits;
    // A byte is emitted whenever 8 bits are held, and the rest are masked back into the buffer.
    // For base64 "QQ", 'Q' is 16, giving 010000 010000: one byte 0x41 and four leftover zero bits.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> held));
      buffer &= (1u << held) - 1;
    }
  }
  // Non-zero leftover bits mean a second spelling: "QR" decodes the same byte but leaves 0001 and
  // is refused.
  return buffer == 0;
}

}  // namespace

std::string base64Encode(std::span<const uint8_t> data, Base64Alphabet alphabet, bool padding) {
  const char* chars = alphabet == Base64Alphabet::URLSafe ? kBase64URL : kBase64Standard;
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each full 3-byte group packs into 24 bits and becomes four 6-bit characters.
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    out += chars[(n >> 6) & 63];
    out += chars[n & 63];
  }
  // One leftover byte gives two characters and two give three; padding then adds two or one '='.
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(data[i]) << 16;
    if (rest == 2) n |= uint32_t(data[i + 1]) << 8;
    out += chars[(n >> 18) & 63];
    out += chars[(n >> 12) & 63];
    if (rest == 2) out += chars[(n >> 6) & 63];
    if (padding) out.append(3 - rest, '=');
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text, Base64Alphabet alphabet,
                                                 bool requirePadding) {
  std::string_view body;
  size_t padding = 0;
  if (!splitPadding(text, body, padding)) return std::nullopt;
  size_t rest = body.size() % 4;
  // A final group of one character carries only 6 bits, less than a byte, so it is never valid.
  if (rest == 1) return std::nullopt;
  // A 6-character body has rest 2 and needs two '='.
  size_t needed = rest == 0 ? 0 : 4 - rest;
  // Padding, when present, must be exactly what the length needs.
  if (padding != needed && !(padding == 0 && !requirePadding)) return std::nullopt;
  std::vector<uint8_t> out;
  if (!decodeSymbols(body, base64Table(alphabet), 6, out)) return std::nullopt;
  return out;
}

std::string base32Encode(std::span<const uint8_t> data, bool lowerCase, bool padding) {
  const char* chars = lowerCase ? kBase32Lower : kBase32Upper;
  std::string out;
  out.reserve((data.size() + 4) / 5 * 8);
  uint32_t buffer = 0;
  unsigned held = 0;
  for (uint8_t byte : data) {
    buffer = (buffer << 8) | byte;
    held += 8;
    // Emits 5-bit characters from the top of the buffer while at least 5 bits are held.
    while (held >= 5) {
      held -= 5;
      out += chars[(buffer >> held) & 31];
    }
    buffer &= (1u << held) - 1;
  }
  // Leftover bits are shifted up to fill a final character with zero low bits; a single byte
  // leaves 3 bits and yields two characters.
  if (held > 0) out += chars[(buffer << (5 - held)) & 31];
  if (padding)
    while (out.size() % 8 != 0) out += '=';
  return out;
}

std::optional<std::vector<uint8_t>> base32Decode(std::string_view text) {
  std::string_view body;
  size_t padding = 0;
  if (!splitPadding(text, body, padding)) return std::nullopt;
  // Characters in a final group of 8 and the padding each leaves: 2 -> 6, 4 -> 4, 5 -> 3, 7 -> 1.
  size_t rest = body.size() % 8;
  size_t needed = 0;
  // Final group lengths of 1, 3 and 6 cannot come from whole bytes, so they are refused.
  switch (rest) {
    case 0: needed = 0; break;
    case 2: needed = 6; break;
    case 4: needed = 4; break;
    case 5: needed = 3; break;
    case 7: needed = 1; break;
    default: return std::nullopt;
  }
  // Padding is optional, but when present it must be exactly the count for the final group.
  if (padding != 0 && padding != needed) return std::nullopt;
  std::vector<uint8_t> out;
  if (!decodeSymbols(body, base32Table(), 5, out)) return std::nullopt;
  return out;
}

std::string hexEncode(std::span<const uint8_t> data, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t byte : data) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> hexDecode(std::string_view text) {
  // Odd lengths are refused before any digit is read.
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::optional<std::vector<uint8_t>> base64DecodeLoosely(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Characters outside the alphabet, such as whitespace or '=', are skipped, so neither padding
    // nor leftover bits are checked.
    int digit = base64DigitValue(static_cast<unsigned char>(c));
    if (digit < 0) continue;
    buffer = (buffer << 6) | static_cast<uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Only input that yields no bytes at all is refused, including an empty string.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace velto::encoding
