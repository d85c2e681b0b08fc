/*
 * Answers path questions with lstat, realpath and plain string slicing. Only exists, isLink and
 * resolved touch the file system.
 */
#include "sync/migration/paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace MigrationPaths {

bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool isLink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::optional<std::string> resolved(const std::string& path) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return std::nullopt;
  return std::string(buffer);
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool below(const std::string& path, const std::string& root, bool orSame) {
  if (path == root) return orSame;
  // Requires '/' right after the root, so "/a/bc" is not below "/a/b", while "/a/b/c" is.
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace MigrationPaths
