// Test hooks of the diagnostics: play a background instance or one with its own data folder,
// and stand in for the call stack the activation test reads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto_host::diagnostics::testing {

void setBackground(std::optional<bool> background);
void setDataFolder(std::optional<std::optional<std::string>> folder);
void setTestFlag(const std::string& name, bool on);
// The stack symbols the activation test and the armed-panel test see (none: the real stack).
void setStackSymbols(std::function<std::vector<std::string>()> symbols);

}  // namespace velto_host::diagnostics::testing
