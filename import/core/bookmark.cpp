#include "import/core/bookmark.h"

#include <charconv>
#include <cstdint>

namespace velto_import_core {

void writeJSONString(std::string_view text, std::string& out) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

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
  writeJSONString(node.title, out);
  if (node.url) {
    out += ",\"url\":";
    writeJSONString(*node.url, out);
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
    writeJSONString(*node.role, out);
  }
  out += '}';
}

}  // namespace

void writeJSON(const Node& node, std::string& out) { writeNode(node, out); }

}  // namespace velto_import_core
