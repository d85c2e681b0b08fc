/*
 * Finds the UI bundle to run: a non-empty UI_BUNDLE environment value comes first, taken as given
 * without checking the file; otherwise main.jsbundle in the main bundle's resource directory is
 * used.
 */
#include "platform/jshost/bundle_location.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/files.h"
#include "platform/foundation/bundle.h"

namespace jshost::detail {

std::optional<std::string> runTimeBundleLocation() {
  const char* value = std::getenv("UI_BUNDLE");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> mainBundleResource() {
  const std::string& resources = foundation::Bundle::main().resourcePath();
  if (resources.empty()) return std::nullopt;
  std::string path = velto::files::joinPath(resources, "main.jsbundle");
  struct stat info {};
  // Only an existing regular file counts, so a directory or a missing file under that name gives
  // none.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}

std::optional<std::string> bundleLocation() {
  if (auto location = runTimeBundleLocation()) return location;
  return mainBundleResource();
}

}  // namespace jshost::detail
