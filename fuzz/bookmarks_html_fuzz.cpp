// The bookmarks HTML file reader (user-perceived characters): any text parses to a folder no
// deeper than the reader's limit, whose JSON form is writable and reads back to the same tree;
// and the JSON the reader writes as it goes is that form exactly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "import/file_imports.h"

namespace {

size_t depth(const velto_import::BookmarkNode& node) {
  size_t deepest = 0;
  if (node.children) {
    for (const auto& child : *node.children) deepest = std::max(deepest, depth(child));
  }
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = velto_import::textFromBytes(std::string(reinterpret_cast<const char*>(data), size));
  velto_import::BookmarkNode root = velto_import::NetscapeBookmarks::parse(text);
  FUZZ_CHECK(root.type == velto_import::BookmarkNode::NodeType::folder);
  FUZZ_CHECK(depth(root) <= velto_import::NetscapeBookmarks::kMaxDepth + 2);
  velto::Value json = velto_import::toJSON(root);
  auto written = velto_import::jsonText(json);
  FUZZ_CHECK(written);
  auto read = velto::parseJSON(*written);
  FUZZ_CHECK(read);
  FUZZ_CHECK(velto_import::toJSON(velto_import::fromJSON<velto_import::BookmarkNode>(*read)) == json);
  auto streamed = velto_import::NetscapeBookmarks::json(text);
  bool any = root.linkCount() > 0 || !root.children->empty();
  FUZZ_CHECK(streamed.has_value() == any);
  FUZZ_CHECK(!streamed || *streamed == *written);
  velto_import::NetscapeBookmarks::decodeEntities(text);
  return 0;
}
