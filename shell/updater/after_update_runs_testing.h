// Test hooks of the after-update runs: work run right after each program is spawned, before the
// program is registered, so a test can begin a quit in between.
#pragma once

#include <functional>

namespace updater::testing {

// Runs `hook` after every spawn, outside the runs' lock; nullptr runs nothing again.
void setAfterLaunch(std::function<void()> hook);

}  // namespace updater::testing
