// The one-time move of an installation from the product's former name, as the launch calls it.
// Until the migration itself is built, every launch goes on and nothing is moved.
#pragma once

#include <optional>
#include <string>

namespace LegacyMigration {

// An isolated instance's own data folder and, for tests, the former installation's data folder
// to migrate from and the step after which the migration is to crash.
struct ScratchInstance {
  std::string dataDirectory;
  std::optional<std::string> legacySource;
  std::optional<std::string> crashAfter;
};

// The path the program was started by; none when it can't be read.
std::optional<std::string> launchedExecutable();
// The running process's executable; none when it can't be read.
std::optional<std::string> runningExecutable();
// Moves an app bundle that still bears the former name; returns when there is nothing to do.
void moveToNewName(const std::optional<std::string>& launched, const std::optional<std::string>& running);
// True when the launch goes on; none for `bundleId` counts as "com.velto.browser".
bool runAtLaunch(const std::optional<ScratchInstance>& scratch, const std::optional<std::string>& bundleId);

}  // namespace LegacyMigration

namespace LegacyDockTile {

// Soon after launch, points a Dock entry of the former app at this app; nothing for an isolated
// instance. Returns at once.
void repointSoon(bool isolatedInstance);

}  // namespace LegacyDockTile
