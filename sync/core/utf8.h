// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velto_sync_core {

bool is_utf8(std::span<const uint8_t> bytes);
inline bool is_utf8(std::string_view text) {
  return is_utf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace velto_sync_core
