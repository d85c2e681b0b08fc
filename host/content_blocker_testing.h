// Test seams of the content blocker: where the extension folder is, and a reset of every table.
#pragma once

#include <optional>
#include <string>

namespace velto_content_blocker::testing {

// The folder the next preparation takes as the built-in extension's (none: the app's own).
void setExtensionFolder(std::optional<std::string> folder);
// Empties the queues, pages and loaded profiles and clears the settled state.
void reset();

}  // namespace velto_content_blocker::testing
