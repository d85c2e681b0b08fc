// A Chromium-family profile's bookmark files ("Bookmarks" and "AccountBookmarks"), each read
// without blocking and within 64 MB, handed to the native bookmark reader and its tree taken back.
#pragma once

#include <string>
#include <variant>

#include "import/import_result.h"
#include "import/records.h"

namespace velto_import {

struct ChromiumBookmarksRead {
  std::variant<BookmarkNode, ImportError> tree;
  ImportCoreRead core;
};
namespace ChromiumBookmarks {
ChromiumBookmarksRead read(const std::string& profile);
}

}  // namespace velto_import
