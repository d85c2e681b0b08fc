// The bookmarks HTML file reader (user-perceived characters): any text parses to a tree that
// can be written as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/file_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = velto_import::textFromBytes(std::string(reinterpret_cast<const char*>(data), size));
  velto_import::BookmarkNode root = velto_import::NetscapeBookmarks::parse(text);
  if (!velto_import::jsonText(velto_import::toJSON(root))) std::abort();
  velto_import::NetscapeBookmarks::decodeEntities(text);
  return 0;
}
