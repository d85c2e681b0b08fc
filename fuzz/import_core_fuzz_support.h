// What the native bookmark readers promise of every answer, checked by their fuzz targets: the
// output is one JSON object; a success is a bookmark tree whose root is a folder and whose nodes
// stay within the readers' limits; a failure is {"code":...} naming its status; and the same
// input gives the same answer again (no state is kept between calls).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "import/core/bookmark.h"
#include "import/core/velto_import.h"

namespace velto_fuzz {

// The number of nodes under `node` (itself included) and the deepest level, checking each node's form.
inline void walkBookmarks(const velto::Value& node, size_t level, size_t& nodes, size_t& deepest) {
  FUZZ_CHECK(node.isObject());
  const velto::Value& type = node["type"];
  FUZZ_CHECK(type.isString() && (type.asString() == "folder" || type.asString() == "url"));
  FUZZ_CHECK(node["title"].isString());
  if (type.asString() == "url") FUZZ_CHECK(node["url"].isString());
  ++nodes;
  deepest = std::max(deepest, level);
  const velto::Value& children = node["children"];
  if (children.isArray()) {
    for (const auto& child : children.asArray()) walkBookmarks(child, level + 1, nodes, deepest);
  }
}

inline void checkImportAnswer(const std::function<velto_import_status(velto_import_bytes*)>& call) {
  velto_import_bytes out{nullptr, 0};
  velto_import_status status = call(&out);
  FUZZ_CHECK(status >= VELTO_IMPORT_OK && status <= VELTO_IMPORT_UNREADABLE);
  FUZZ_CHECK(out.ptr != nullptr && out.len > 0);
  std::string text(reinterpret_cast<const char*>(out.ptr), out.len);
  velto_import_buf_free(&out);
  FUZZ_CHECK(out.ptr == nullptr && out.len == 0);

  auto answer = velto::parseJSON(text);
  FUZZ_CHECK(answer && answer->isObject());
  if (status == VELTO_IMPORT_OK) {
    FUZZ_CHECK((*answer)["type"].isString() && (*answer)["type"].asString() == "folder");
    size_t nodes = 0, deepest = 0;
    walkBookmarks(*answer, 0, nodes, deepest);
    FUZZ_CHECK(nodes <= velto_import_core::kMaxNodes + 1);
    FUZZ_CHECK(deepest <= velto_import_core::kMaxDepth + 1);
  } else {
    static const char* const kCodes[] = {"", "argument", "tooLarge", "notFound", "unreadable"};
    FUZZ_CHECK(text == std::string("{\"code\":\"") + kCodes[status] + "\"}");
  }

  velto_import_bytes again{nullptr, 0};
  FUZZ_CHECK(call(&again) == status);
  FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(again.ptr), again.len) == text);
  velto_import_buf_free(&again);
}

}  // namespace velto_fuzz
