/*
 * Reads the process's launch paths for the migration; moving the bundle and the launch check
 * change nothing, and every launch goes on.
 */
#include "host/neighbours/legacy_migration.h"

#include <limits.h>
#include <unistd.h>

#include "platform/foundation/process_info.h"

namespace LegacyMigration {

std::optional<std::string> launchedExecutable() {
  auto arguments = foundation::ProcessInfo::processInfo().arguments();
  // An empty first argument counts as unreadable, the same as having no arguments.
  if (arguments.empty() || arguments[0].empty()) return std::nullopt;
  return arguments[0];
}

std::optional<std::string> runningExecutable() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the returned length n bounds the string; n of 0, or -1
  // on error, gives none.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::nullopt;
  return std::string(path, static_cast<size_t>(n));
}

void moveToNewName(const std::optional<std::string>&, const std::optional<std::string>&) {}

bool runAtLaunch(const std::optional<ScratchInstance>&, const std::optional<std::string>&) { return true; }

}  // namespace LegacyMigration

namespace LegacyDockTile {

void repointSoon(bool) {}

}  // namespace LegacyDockTile
