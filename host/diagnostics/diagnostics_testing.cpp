/*
 * Setters the tests use in place of the launch settings, test flags and the real call stack, each
 * storing its value in the shared overrides while holding their mutex, so a reader taking the same
 * lock never sees a half-written value.
 */
#include "host/diagnostics/diagnostics_testing.h"

#include "host/diagnostics/diagnostics_internal.h"

namespace velto_host::diagnostics::testing {

void setBackground(std::optional<bool> background) {
  std::lock_guard<std::mutex> guard(overrides().lock);
  overrides().background = background;
}

void setDataFolder(std::optional<std::optional<std::string>> folder) {
  std::lock_guard<std::mutex> guard(overrides().lock);
  overrides().dataFolder = std::move(folder);
}

void setTestFlag(const std::string& name, bool on) {
  std::lock_guard<std::mutex> guard(overrides().lock);
  overrides().flags[name] = on;
}

void setStackSymbols(std::function<std::vector<std::string>()> symbols) {
  std::lock_guard<std::mutex> guard(overrides().lock);
  overrides().stackSymbols = std::move(symbols);
}

}  // namespace velto_host::diagnostics::testing
