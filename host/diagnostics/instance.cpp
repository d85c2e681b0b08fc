/*
 * Answers launch-configuration questions about the data folder, test flags and background mode. A
 * value set in the shared Overrides takes precedence over VeltoLaunchConfig. Each reader holds the
 * Overrides lock only while it checks the override, and releases it before it asks the
 * configuration.
 */
#include "host/diagnostics/instance.h"

#include <map>
#include <mutex>

#include "base/files.h"
#include "host/diagnostics/diagnostics_internal.h"
#include "host/launch_config.h"

namespace velto_host {
namespace diagnostics {

Overrides& overrides() {
  // Allocated on the heap and never freed, so it stays usable during static destruction.
  static auto* o = new Overrides();
  return *o;
}

std::optional<std::string> DataFolder() {
  {
    std::lock_guard<std::mutex> guard(overrides().lock);
    if (overrides().dataFolder) return *overrides().dataFolder;
  }
  return VeltoLaunchConfig::shared().dataDirectory();
}

bool TestFlag(std::string_view name) {
  {
    std::lock_guard<std::mutex> guard(overrides().lock);
    auto it = overrides().flags.find(std::string(name));
    if (it != overrides().flags.end()) return it->second;
  }
  return VeltoLaunchConfig::shared().testFlag(name);
}

std::optional<std::string> InDataFolder(std::string_view name) {
  auto folder = DataFolder();
  // An empty folder string counts the same as no folder.
  if (!folder || folder->empty()) return std::nullopt;
  return velto::files::joinPath(*folder, std::string(name));
}

}  // namespace diagnostics

bool Background() {
  {
    std::lock_guard<std::mutex> guard(diagnostics::overrides().lock);
    if (diagnostics::overrides().background) return *diagnostics::overrides().background;
  }
  return VeltoLaunchConfig::shared().background();
}

}  // namespace velto_host
