// What the content blocker's API needs of its machinery beyond content_blocker.h.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velto_content_blocker {

// Marks the personal profile settled and runs the waiters in arrival order.
void DefaultSettled();
// FollowDefault for one new profile, retried after 1, 2, 4, 8 and 16 s while it fails; only the
// first try reports to the completion.
void Inherit(const std::string& name, int attempt, std::function<void(std::optional<std::string> error)> completion);
// The next LoadContentBlocker waits this long before loading.
void SetDelayNextLoad(double milliseconds);

}  // namespace velto_content_blocker
