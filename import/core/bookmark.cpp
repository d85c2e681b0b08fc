#include "import/core/bookmark.h"

#include <charconv>
#include <cstdint>

#include "base/json.h"

namespace velto_import_core {

namespace {

void writeNumber(double x, std::string& out) {
  char buffer[64];
  // Whole instants read better as plain digits; they read back as the same double.
  if (x < 9e15 && x > -9e15 && x == static_cast<double>(static_cast<int64_t>(x))) {
    out += std::to_string(static_cast<int64_t>(x));
    return;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  if (ec != std::errc()) {
    out += '0';
    return;
  }
  out.append(buffer, end);
}

// Recursive: the readers bound a tree at 64 folder levels.
void writeNode(const Node& node, std::string& out) {
  out += node.link ? "{\"type\":\"url\",\"title\":" : "{\"type\":\"folder\",\"title\":";
  velto::writeJSONString(node.title, out);
  if (node.url) {
    out += ",\"url\":";
    velto::writeJSONString(*node.url, out);
  }
  if (node.dateAdded) {
    out += ",\"dateAdded\":";
    writeNumber(*node.dateAdded, out);
  }
  if (node.children) {
    out += ",\"children\":[";
    bool first = true;
    for (const Node& child : *node.children) {
      if (!first) out += ',';
      first = false;
      writeNode(child, out);
    }
    out += ']';
  }
  if (node.role) {
    out += ",\"role\":";
    velto::writeJSONString(*node.role, out);
  }
  out += '}';
}

}  // namespace

void writeJSON(const Node& node, std::string& out) { writeNode(node, out); }

}  // namespace velto_import_core
