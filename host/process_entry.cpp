#include "host/process_entry.h"

#include <cstdlib>

#include "base/files.h"
#include "host/app_delegate.h"
#include "host/data_folders.h"
#include "host/isolation.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/foundation/process_info.h"
#include "sync/migration/legacy_migration.h"

namespace velto_host {
namespace {

// Makes a new application delegate each time; captures nothing.
runtime::Id makeAppDelegate() { return std::make_shared<AppDelegate>(); }

}  // namespace

void ExpandDataDirectoryVariable() {
  auto& process = foundation::ProcessInfo::processInfo();
  auto value = process.environmentValue("VELTO_DATA_DIR");
  if (!value) return;
  if (*value == "~" || value->rfind("~/", 0) == 0)
    process.setEnvironmentValue("VELTO_DATA_DIR", velto::files::expandTilde(*value, HomeDirectory()));
}

void Main(int argc, char** argv) {
  foundation::ProcessInfo::processInfo().setArguments(argc, argv);
  // Before anything reads a setting or the environment changes: the configuration comes from the
  // environment as the process received it, and an isolated instance's settings move into its
  // data folder.
  VeltoIsolation::load();

  ExpandDataDirectoryVariable();
  VeltoHost::markMainStarted();
  const VeltoLaunchConfig& config = VeltoLaunchConfig::shared();
  if (config.prewarm()) std::exit(0);

  LegacyMigration::moveToNewName(LegacyMigration::launchedExecutable(), LegacyMigration::runningExecutable);

  std::optional<LegacyMigration::ScratchInstance> scratch;
  if (config.dataDirectory())
    scratch = LegacyMigration::ScratchInstance{*config.dataDirectory(), config.testValue("legacySource"),
                                               config.testValue("legacyCrashAfter")};
  if (!LegacyMigration::runAtLaunch(scratch, BundleIdentifier())) std::exit(0);

  std::exit(VeltoHost::runWithArgc(argc, argv, makeAppDelegate));
}

}  // namespace velto_host
