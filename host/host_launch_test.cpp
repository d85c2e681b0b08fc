// The engine start as one whole launch. The launch runs once per process and reads the launch
// configuration built from the environment at its first use, so each case launches in a child
// process of its own, started afresh, and reports through its exit status.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/app_delegate.h"
#include "host/launch_config.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/run_loop.h"

namespace {

// Runs one launch of a test instance with the given trace areas. On the first idle turn of the
// main run loop `duringLaunch` runs, then the application stops. Answers the lines logged with
// the visibility trace's tag while the launch ran.
std::vector<std::string> launchTraced(const char* areas, const std::function<void()>& duringLaunch) {
  char pattern[] = "/tmp/velto-host-launch-XXXXXX";
  if (!::mkdtemp(pattern)) std::_Exit(2);
  std::string scratch = pattern;
  auto& process = foundation::ProcessInfo::processInfo();
  process.setEnvironmentValue("VELTO_DATA_DIR", scratch + "/data");
  process.setEnvironmentValue("VELTO_TRACE", areas);
  process.setEnvironmentValue("XDG_DATA_HOME", scratch + "/share");
  foundation::Clock::useVirtualTime();
  appkit::testing::reset();
  engine::testing::reset();
  if (!VeltoLaunchConfig::shared().traced("visibility")) std::_Exit(3);  // not a test instance

  velto::log::Capture capture;
  auto& app = appkit::NSApplication::shared();
  bool done = false;
  auto watcher = foundation::RunLoop::main().addBeforeWaitingObserver(
      [&] {
        if (done) return;
        done = true;
        duringLaunch();
        app.stop(nullptr);
      },
      /*repeats=*/true);
  char program[] = "velto";
  char* argv[] = {program, nullptr};
  int status = VeltoHost::runWithArgc(1, argv, []() -> runtime::Id { return std::make_shared<AppDelegate>(); });
  foundation::RunLoop::main().removeObserver(watcher);
  std::filesystem::remove_all(scratch);
  if (status != 0) std::_Exit(4);

  std::vector<std::string> traced;
  for (const std::string& line : capture.lines())
    if (line.rfind("[veltocore-vis] ", 0) == 0) traced.push_back(line);
  return traced;
}

// Ends the child: 0 when the lines are the expected ones; otherwise both lists on standard error.
[[noreturn]] void report(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  if (lines == expected) std::_Exit(0);
  for (const std::string& line : lines) std::fprintf(stderr, "logged:   %s\n", line.c_str());
  for (const std::string& line : expected) std::fprintf(stderr, "expected: %s\n", line.c_str());
  std::_Exit(1);
}

TEST(HostLaunchDeathTest, TheVisibilityTraceHearsScreensAndSessionsFromTheWorkspace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto lines = launchTraced("visibility", [] {
          auto& workspace = appkit::NSWorkspace::shared().notificationCenter();
          workspace.post(appkit::NSWorkspaceScreensDidSleepNotification);
          workspace.post(appkit::NSWorkspaceSessionDidResignActiveNotification);
          // The same names on the default centre are somebody else's notifications.
          auto& center = foundation::NotificationCenter::defaultCenter();
          center.post(appkit::NSWorkspaceScreensDidWakeNotification);
          center.post(appkit::NSWorkspaceSessionDidBecomeActiveNotification);
        });
        report(lines, {"[veltocore-vis] workspace NSWorkspaceScreensDidSleepNotification",
                       "[veltocore-vis] workspace NSWorkspaceSessionDidResignActiveNotification"});
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
