/*
 * Turns 16 bytes into UUID text: random() fills them from getrandom and returns nothing if that
 * fails, while forName() falls back to a counter, the process id and the clock. Both mark the
 * bytes as version 4; nameBased() marks caller bytes as version 5. Every result is spelled by
 * text(), whose shape isUUID() checks.
 */
#include "base/uuid.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace velto::uuid {

namespace {

bool kernelRandom(uint8_t* out, size_t size) {
  // getrandom may return fewer bytes than asked or be cut off by a signal, so the loop retries on
  // EINTR and moves past what arrived; any other error, or a zero return, gives up.
  while (size > 0) {
    ssize_t got = getrandom(out, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

std::string version4(uint8_t (&bytes)[16], Letters letters) {
  // The high nibble of byte 6 becomes the version digit 4 and the top two bits of byte 8 become
  // 10, the variant: 0x66 gives 0x46 and 0xFF gives 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return text(bytes, letters);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string nameBased(std::span<const uint8_t, 16> bytes, Letters letters) {
  uint8_t marked[16];
  std::copy(bytes.begin(), bytes.end(), marked);
  marked[6] = static_cast<uint8_t>((marked[6] & 0x0F) | 0x50);
  marked[8] = static_cast<uint8_t>((marked[8] & 0x3F) | 0x80);
  return text(marked, letters);
}

std::string text(std::span<const uint8_t, 16> bytes, Letters letters) {
  const char* digits = letters == Letters::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups: 32 digits and 4 hyphens, 36
    // characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<std::string> random(Letters letters) {
  uint8_t bytes[16];
  if (!kernelRandom(bytes, sizeof bytes)) return std::nullopt;
  return version4(bytes, letters);
}

std::string forName(Letters letters) {
  if (auto made = random(letters)) return *made;
  static std::atomic<uint64_t> counter{0};
  // The counter separates calls within one process, and the pid, shifted into the top 24 bits,
  // separates processes; the clock ticks fill bytes 8 to 15, and version4 then overwrites bits of
  // bytes 6 and 8.
  uint64_t count = ++counter ^ (static_cast<uint64_t>(::getpid()) << 40);
  auto clock = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  uint8_t bytes[16];
  std::memcpy(bytes, &count, 8);
  std::memcpy(bytes + 8, &clock, 8);
  return version4(bytes, letters);
}

bool isUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

}  // namespace velto::uuid
