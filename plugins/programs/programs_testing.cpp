/*
 * Holds one process-wide race hook that tests set and that store code calls at named steps. race
 * copies the hook under the mutex and calls it after the lock is released, so a hook may call
 * setRaceHook or run for a long time without blocking other callers.
 */
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "plugins/programs/bin_folder.h"

namespace plugins::PluginPrograms::testing {

namespace {
std::mutex gRaceLock;
std::function<void(std::string_view, int, const std::string&)>& raceHook() {
  static std::function<void(std::string_view, int, const std::string&)> hook;
  return hook;
}
}  // namespace

void setRaceHook(std::function<void(std::string_view step, int folder, const std::string& name)> hook) {
  std::lock_guard guard(gRaceLock);
  raceHook() = std::move(hook);
}

void race(std::string_view step, int folder, const std::string& name) {
  std::function<void(std::string_view, int, const std::string&)> hook;
  {
    std::lock_guard guard(gRaceLock);
    hook = raceHook();
  }
  if (hook) hook(step, folder, name);
}

}  // namespace plugins::PluginPrograms::testing
