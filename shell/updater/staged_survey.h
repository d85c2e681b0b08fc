// Looks into the update framework's staging folder: for the channel switch, which copies of this
// app are staged and for which channel, each with the identity of its update folder, which
// folders can't be read and whether the folder could be looked into at all (StagedSurvey); for the
// prewarm, the staged bundles with their modification times (StagedUpdateCopies). Never follows
// a link, never reads more than 4 MiB of a property list and never walks deeper than four levels.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/updater/channel_switch.h"

namespace updater {

namespace StagedSurvey {

struct Found {
  ChannelSwitch::Copy copy;
  std::string bundle;
  std::optional<std::string> channel;
  bool operator==(const Found&) const = default;
};

struct Survey {
  std::vector<Found> found;
  std::set<ChannelSwitch::Residue> residue;
  bool blind = false;
  bool operator==(const Survey&) const = default;
};

std::string root(const std::string& caches, const std::string& bundleId);
Survey survey(const std::string& caches, const std::string& bundleId);

}  // namespace StagedSurvey

namespace StagedUpdateCopies {

std::optional<std::string> userCaches();
std::optional<std::string> installationRoot(const std::optional<std::string>& bundleId,
                                            const std::optional<std::string>& caches);
struct StagedApp {
  std::string bundle;
  std::chrono::system_clock::time_point modified;
};
std::vector<StagedApp> copies(const std::optional<std::string>& bundleId, const std::optional<std::string>& caches);

}  // namespace StagedUpdateCopies

}  // namespace updater
