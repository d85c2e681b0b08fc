// Runs the migration of an installed copy (the XDG folders and the Secret Service of its
// environment, as a build signed by a team sees them), and kills itself with SIGKILL at the
// migration's named point number LEGACY_KILL_AT (counted from 1), as a crash or power loss
// would stop it there. Exits 0 when the launch goes on, 1 when it ends.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sync/migration/legacy_migration.h"
#include "sync/migration/migration_files_testing.h"

int main() {
  const char* killAt = std::getenv("LEGACY_KILL_AT");
  const char* steps = std::getenv("LEGACY_STEPS_FILE");
  long target = killAt ? std::strtol(killAt, nullptr, 10) : 0;
  long reached = 0;
  MigrationFiles::testing::setStepObserver([&](std::string_view step) {
    ++reached;
    if (steps) std::ofstream(steps, std::ios::app) << reached << " " << step << "\n";
    if (reached == target) ::kill(::getpid(), SIGKILL);
  });
  auto context = LegacyMigration::installedContext("com.velto.browser", std::string("TEAM"));
  if (!context) return 0;
  // The desktop's own default-browser setting is not this test's; its mimeapps.list is.
  std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  context->oldAppWasDefaultBrowser = [config] {
    return LegacyMigration::mimeAppsNameFormerApp(config + "/mimeapps.list");
  };
  context->ask = [](const std::string&, const std::string&, const std::vector<std::string>&) -> std::optional<int> {
    return std::nullopt;
  };
  return LegacyMigrator(std::move(*context)).run() == LegacyMigrator::Outcome::proceed ? 0 : 1;
}
