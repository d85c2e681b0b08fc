/*
 * Checks that a byte string is strict UTF-8 and builds version 4 UUID texts. The checker runs a
 * fast eight-byte ASCII scan and falls back to decoding one sequence at a time. That decoder
 * rebuilds each code point and rejects overlong, surrogate and out-of-range values.
 */
#include "shell/services/utf8.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/crypto.h"

namespace services {

bool isValidUTF8(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  const char* data = bytes.data();
  while (i < n) {
    // Plain ASCII, eight bytes at a time: the common case of configuration and documents.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      // Any byte with its high bit set stops the fast scan; the byte-by-byte path below then takes
      // over from that same position.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    auto c = static_cast<uint8_t>(data[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t lowest;
    uint32_t cp;
    // Bytes 80 to BF (stray continuations) and F8 to FF match no lead pattern and fall through to
    // false. For C3 A9, the lead C3 gives length 2 and cp 0x03, then A9 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    if ((c & 0xE0) == 0xC0) {
      length = 2, lowest = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, lowest = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, lowest = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<uint8_t>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below 0x80, so it is refused as overlong. ED A0 80 decodes to 0xD800, a
    // surrogate. F5 leads start at 0x140000, above U+10FFFF.
    if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string uuidText() {
  uint8_t b[16] = {};
  if (!velto::crypto::randomBytes(b, sizeof b)) {
    // No secure randomness: a name that is still unique within this process and moment.
    static std::atomic<uint64_t> counter{0};
    uint64_t v = ++counter ^ reinterpret_cast<uintptr_t>(&counter);
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(v >> (8 * k));
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, so the text reads as a
  // version 4 UUID.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, four dashes and the terminating NUL make 37.
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace services
