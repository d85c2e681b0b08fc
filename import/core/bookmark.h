// The native readers' bookmark node and its compact JSON form, the one the app reads back into
// its bookmark records: "type", "title", then "url", "dateAdded", "children", "role" when present.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto_import_core {

struct Node {
  bool link = false;
  std::string title;
  std::optional<std::string> url;
  std::optional<double> dateAdded;
  std::optional<std::vector<Node>> children;
  std::optional<std::string> role;

  static Node folder(std::string title) {
    Node n;
    n.title = std::move(title);
    n.children.emplace();
    return n;
  }
};

// Limits shared by both readers.
constexpr size_t kMaxInput = 67108864;
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxNodes = 250000;
constexpr size_t kMaxNesting = 200;

void writeJSON(const Node& node, std::string& out);

}  // namespace velto_import_core
