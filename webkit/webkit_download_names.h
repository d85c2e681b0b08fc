// Turns the name a server, a page or a title suggests into a name a file in the user's folders
// can have: no invisible or undefined characters, no path separators, no leading dots, at most
// 255 bytes of UTF-8 with the extension kept where it fits. No state; any thread.
#pragma once

#include <string>

namespace WebKitDownloadNames {

// Never empty ("download" when nothing usable is left). Input that isn't UTF-8 has its bad
// bytes dropped first.
std::string safe(const std::string& suggested);

}  // namespace WebKitDownloadNames
