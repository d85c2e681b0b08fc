/*
 * Keeps a table of test-chosen feature answers, keyed by name and guarded by one mutex.
 * Heterogeneous lookup lets a string_view be found without building a string.
 */
#include "platform/webkit/features_testing.h"

#include <map>
#include <mutex>
#include <string>

namespace webkit::testing {

namespace {
std::mutex gLock;
std::map<std::string, bool, std::less<>>& chosen() {
  static std::map<std::string, bool, std::less<>> table;
  return table;
}
}  // namespace

void setFeatureAvailable(std::string_view feature, std::optional<bool> available) {
  std::lock_guard guard(gLock);
  // A value sets or overwrites the answer; std::nullopt erases it, so chosenFeature again reports
  // none.
  if (available) chosen()[std::string(feature)] = *available;
  else if (auto it = chosen().find(feature); it != chosen().end()) chosen().erase(it);
}

std::optional<bool> chosenFeature(std::string_view feature) {
  std::lock_guard guard(gLock);
  if (auto it = chosen().find(feature); it != chosen().end()) return it->second;
  return std::nullopt;
}

}  // namespace webkit::testing
