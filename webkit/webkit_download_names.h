// Turns the name a server, a page or a title suggests into a name a file in the user's folders
// can have: no invisible or undefined characters, no path separators, no leading dots, at most
// 255 bytes of UTF-8 with the extension kept where it fits. No state; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace WebKitDownloadNames {

// The most a file name may have, in bytes of UTF-8.
inline constexpr size_t kNameBytes = 255;

// Never empty ("download" when nothing usable is left). Input that isn't UTF-8 has its bad
// bytes dropped first. `maxBytes` leaves room for what a writer adds to the name of its partial
// file (never more than `kNameBytes`).
std::string safe(const std::string& suggested, size_t maxBytes = kNameBytes);

}  // namespace WebKitDownloadNames
