/*
 * Encodes 16 bytes through the shared encoder as lower-case unpadded base32, and accepts a text as
 * a tag by its length and alphabet alone.
 */
#include "sync/core/base32.h"

#include "base/encoding.h"

namespace velto_sync_core {

std::string base32_encode(std::span<const uint8_t, 16> bytes) {
  return velto::encoding::base32Encode(bytes, /*lowerCase=*/true, /*padding=*/false);
}

bool is_tag(std::string_view text) {
  if (text.size() != kTagLength) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

}  // namespace velto_sync_core
