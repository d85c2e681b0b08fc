// The two readers behind the exported functions, as plain C++ for the boundary and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "import/core/bookmark.h"

namespace velto_import_core {

// One input file: absent, too large (not read), or its bytes.
struct Input {
  enum class State { absent, tooLarge, bytes } state = State::absent;
  std::span<const uint8_t> bytes;
};

enum class Status { ok = 0, argument = 1, tooLarge = 2, notFound = 3, unreadable = 4 };

struct Answer {
  Status status;
  Node tree;  // the "Bookmarks" folder on success
};

// Chromium's "Bookmarks" and "AccountBookmarks" JSON files.
Answer chromiumBookmarks(const Input& bookmarks, const Input& account);
// A bookmarks HTML file in the Netscape format.
Answer netscapeBookmarks(const Input& html);

// The roots of one Chromium bookmarks file, or none when it can't be read. `counter` is shared
// by both files of one call.
std::optional<std::vector<Node>> chromiumRoots(std::span<const uint8_t> bytes, size_t& counter);

}  // namespace velto_import_core
