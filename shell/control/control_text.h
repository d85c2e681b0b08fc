// The texts the control socket shows from what a peer sent or what a program is called: names
// (read as UTF-8 with base's lenient reader) cleaned of
// control, unassigned and invisible formatting characters (direction overrides, joiners) before
// they are shown to the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace control {

// Drops control, unassigned and format (Cf) characters; when more than `limit` characters remain,
// keeps the first `limit` - 1 and appends "…".
std::string plain(std::string_view text, size_t limit);

}  // namespace control
