// The one maker of UUIDs: random (version 4) ones from the kernel's getrandom, their text, and
// the text of any 16 bytes in the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::uuid {

enum class Letters { upper, lower };

// The 36-character text of 16 bytes: hex digits grouped 8-4-4-4-12 by hyphens.
std::string text(std::span<const uint8_t, 16> bytes, Letters letters = Letters::upper);
// The text of 16 bytes taken from a name (the first bytes of its digest), marked as a name-based
// UUID: version 5, the variant of RFC 4122. The same name always gives the same UUID.
std::string nameBased(std::span<const uint8_t, 16> bytes, Letters letters = Letters::upper);
// A new random UUID; none only when the kernel gives no random bytes.
std::optional<std::string> random(Letters letters = Letters::upper);
// A new random UUID for a name that need only be unique: without random bytes from the kernel,
// one made of a counter, the process id and the clock, still unique on this machine.
std::string forName(Letters letters = Letters::upper);
// Whether the text is 36 characters of hex digits (either case) with the hyphens of text().
bool isUUID(std::string_view text);

}  // namespace velto::uuid
