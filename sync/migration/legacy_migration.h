// The launch's entry into the migration from the former name: a program still installed in a
// bundle folder called "Quarrimel.app" renames it and starts again from the renamed one; then
// every launch decides from the journal whether the migrator has work, builds its context (the
// installed one, or a test instance's scratch copy of a former installation) and runs it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/migration/legacy_migrator.h"

namespace LegacyMigration {

// A test instance that migrates from a scratch former installation instead of the user's own.
struct ScratchInstance {
  std::string dataDirectory;
  std::optional<std::string> legacySource;  // plays the former user's home folder
  std::optional<std::string> crashAfter;
};

// The path the program was started by (made absolute); none when it can't be read.
std::optional<std::string> launchedExecutable();
// The running executable, which follows its folder through a rename; none when unreadable.
std::optional<std::string> runningExecutable();
// Renames a bundle folder still called "Quarrimel.app" to the executable's name and starts the
// program again from it with the same arguments, ending this process with the new one's status.
// Returns when there is nothing to do or the rename can't be made.
void moveToNewName(const std::optional<std::string>& launched,
                   const std::function<std::optional<std::string>()>& running);
// True when the launch goes on; none for `bundleId` counts as "com.velto.browser".
bool runAtLaunch(const std::optional<ScratchInstance>& scratch, const std::optional<std::string>& bundleId);

std::optional<LegacyMigrator::Context> installedContext(const std::string& bundleId);
// The same for a build signed by `team` (none: no context).
std::optional<LegacyMigrator::Context> installedContext(const std::string& bundleId,
                                                        const std::optional<std::string>& team);
std::optional<LegacyMigrator::Context> testInstanceContext(const std::string& dataDir, const std::string& legacyHome,
                                                           const std::string& bundleId,
                                                           const std::optional<std::string>& crashAfter);
// The team the build is signed with; none for a build without one.
std::optional<std::string> teamIdentifier();
// Whether the engine singleton lock (a link ending "-<pid>") names a live process other than
// this one, optionally running an executable of that name.
bool singletonOwnerAlive(const std::string& lock, const std::optional<std::string>& executable);
// Whether some process holds the single-instance lock of a data folder (the former app runs on it).
bool instanceLockHeld(const std::string& dataFolder);
// Whether a desktop's mimeapps.list makes the former app's desktop entry the http or https handler.
bool mimeAppsNameFormerApp(const std::string& mimeAppsList);
// There is no alert before the application exists here: the question goes to the log and
// standard error as one line, and no answer comes (every question then ends the launch).
std::optional<int> alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons);

}  // namespace LegacyMigration
