/*
 * Lets a test install or clear the hook the shared after-update runs call after each spawn.
 */
#include "shell/updater/after_update_runs_testing.h"

#include <utility>

#include "shell/updater/after_update_runs.h"

namespace updater::testing {

void setAfterLaunch(std::function<void()> hook) { AfterUpdateRuns::shared().afterLaunch_ = std::move(hook); }

}  // namespace updater::testing
