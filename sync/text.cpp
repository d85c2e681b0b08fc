/*
 * Text helpers for paths and errors: the system's text for an errno value, prefix and suffix
 * tests, and file extensions and last path components.
 */
#include "sync/text.h"

#include <cstring>

namespace sync_app::text {

std::string errnoText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

// substr clamps to the string's length, so a prefix longer than s compares unequal instead of
// throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string extension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot only at index 0 marks a hidden name, not an extension: ".DS_Store" gives "", "a.tar.gz"
  // gives "gz".
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are dropped first, so "notes/sync/" gives "sync".
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  if (path == "/") return "/";
  return std::string(path.substr(slash + 1));
}

}  // namespace sync_app::text
