// Shared inside the diagnostics library only.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto_host::diagnostics {

// What tests set in place of the launch configuration and the real call stack.
struct Overrides {
  std::mutex lock;
  std::optional<bool> background;
  std::optional<std::optional<std::string>> dataFolder;
  std::map<std::string, bool> flags;
  std::function<std::vector<std::string>()> stackSymbols;
};
Overrides& overrides();

}  // namespace velto_host::diagnostics
