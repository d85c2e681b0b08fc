// The names the sync folder uses instead of readable ones (chain tag, scope tags, file ids):
// 16 bytes in lower-case RFC 4648 base32 without padding, always 26 characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velto_sync_core {

constexpr size_t kTagLength = 26;

std::string base32_encode(std::span<const uint8_t, 16> bytes);

// Exactly 26 characters of "a".."z" and "2".."7"; the unused low bits of the last one aren't checked.
bool is_tag(std::string_view text);

}  // namespace velto_sync_core
