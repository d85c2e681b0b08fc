// The published BIP-39 English word list of the recovery phrase: 2048 words, ascending, no two
// sharing their first four letters (checked when the list is compiled in).
#pragma once

#include <array>
#include <string_view>

namespace velto_sync_core {

extern const std::array<std::string_view, 2048> ENGLISH;

}  // namespace velto_sync_core
