// Programs that official plug-ins now carry but that an earlier installation put into a folder
// of their own under the home folder (a legacy install): its layout read through descriptors
// without following links, its ".lock" that keeps two takers apart, and the takeover that points
// its current-version link at the plug-in's "current" link in the program store and removes the
// old version folders no live process leases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/store/program_registry.h"

namespace plugins {

struct ProgramPlaces;

enum class LegacyAdoption { adopted, already, failed, busy, none };
std::string_view adoptionName(LegacyAdoption outcome);
std::optional<LegacyAdoption> adoptionFromName(std::string_view name);

namespace PluginPrograms {

// The lock on a legacy install and what it found. Its user closes both descriptors when done.
struct LegacyLock {
  int root = -1;
  int lock = -1;
  std::optional<LegacyAdoption> outcome;
  bool held() const {
    return lock >= 0 && outcome && *outcome != LegacyAdoption::failed && *outcome != LegacyAdoption::busy &&
           *outcome != LegacyAdoption::none;
  }
  void close();
};

// "^[0-9]+\.[0-9]+\.[0-9]+(-[a-z]+\.[0-9]+)?(\.partial)?$" over the whole name.
bool isLegacyVersion(std::string_view name);
std::string legacyFolderOf(const LegacyInstall& install);
std::string legacyLauncherPath(const LegacyInstall& install);

std::optional<int> openLegacyRoot(const LegacyInstall& install);
std::optional<int> ownedFolderAt(int folder, const std::string& name);
std::optional<std::string> linkTargetAt(int folder, const std::string& name);
bool launcherIsFileAt(int root, const std::string& version, const std::string& launcher);
bool swapLinkAt(int folder, const std::string& name, const std::string& target);
std::vector<std::string> entriesAt(int folder);
bool leasedAt(int root, const std::string& version);
void removeTreeAt(int folder, const std::string& name);

LegacyLock lockLegacy(const LegacyInstall& install, const std::string& plugin, const ProgramPlaces& places);
LegacyAdoption adoptLegacyLocked(const LegacyLock& lock, const std::string& plugin, const ProgramPlaces& places,
                                 const LegacyInstall& install);
// The install's current link names a version holding its launcher: it is still present.
bool legacyPresent(const LegacyInstall& install);

}  // namespace PluginPrograms

}  // namespace plugins
