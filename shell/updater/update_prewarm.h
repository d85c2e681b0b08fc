// Starts a staged update once, in the background, before it is installed, so the new version
// has run once before the person meets it: the staged copy of a version is run with
// VELTO_PREWARM=1 (which makes it end at once), only when this process verified the archive it
// came from against the bundle's key; it is stopped after 90 s at most, its outcome is kept
// under VCUpdatePrewarm, and an install may wait up to 15 s for the run to end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/updater/staged_survey.h"

namespace updater::UpdatePrewarm {

inline constexpr const char* kRecordKey = "VCUpdatePrewarm";

void warm(const std::string& version);
void stop();
void beforeInstall(const std::string& version, std::function<void()> install);
// The running version, if a run is current.
std::optional<std::string> running();
std::vector<StagedUpdateCopies::StagedApp> stagedApps(const std::optional<std::string>& bundleId,
                                                      const std::optional<std::string>& caches);
std::optional<std::string> stagedApp(const std::string& version, const std::optional<std::string>& bundleId,
                                     const std::optional<std::string>& caches);
// Versions the driver already handed over from the install-on-quit callback.
std::vector<std::string>& started();

}  // namespace updater::UpdatePrewarm
