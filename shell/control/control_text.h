// The texts the control socket makes from what a peer sent or what a program is called: input
// bytes decoded as UTF-8 with every ill-formed sequence replaced by U+FFFD, and names cleaned of
// control, unassigned and invisible formatting characters (direction overrides, joiners) before
// they are shown to the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace control {

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string lossyUTF8(std::string_view bytes);

// Drops control, unassigned and format (Cf) characters; when more than `limit` characters remain,
// keeps the first `limit` - 1 and appends "…".
std::string plain(std::string_view text, size_t limit);

// Whether the UTF-8 text holds no unpaired surrogate (and is well formed at all).
bool wellFormed(std::string_view text);

}  // namespace control
