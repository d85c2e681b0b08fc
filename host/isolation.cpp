/*
 * Points the standard user defaults at a "Preferences/<bundle id>" suite inside the configured
 * data folder, but only when the configuration names one and the web UI hasn't refused it.
 */
#include "host/isolation.h"

#include "base/files.h"
#include "host/data_folders.h"
#include "host/launch_config.h"
#include "platform/foundation/user_defaults.h"

std::optional<std::string> VeltoIsolation::suitePath() {
  const VeltoLaunchConfig& config = VeltoLaunchConfig::shared();
  // Without a data directory, or when the web UI refused it, the process keeps its normal
  // defaults.
  if (config.webUIRefusedDataDirectory() || !config.dataDirectory()) return std::nullopt;
  return velto::files::joinPath(velto::files::joinPath(*config.dataDirectory(), "Preferences"),
                                velto_host::BundleIdentifierOrDefault());
}

void VeltoIsolation::load() {
  if (auto path = suitePath()) foundation::UserDefaults::setStandardSuitePath(*path);
}
