// A link that another app opens while the browser starts, before the application delegate
// exists, is kept by the bootstrap delegate and reaches the shell's inbox once the launch made
// the real delegate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host/app_delegate.h"
#include "host/launch_sequence.h"
#include "host/velto_host.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/engine/engine_testing.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/run_loop.h"
#include "shell/shell_testing.h"

namespace {

using ::testing::ElementsAre;

class LinksAtLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::Clock::useVirtualTime();
    appkit::testing::reset();
    engine::testing::reset();
    shell::testing::reset();
    // The installed data folder of this launch lies in a scratch folder, not in the home folder.
    char pattern[] = "/tmp/velto-links-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dataHome = pattern;
    auto& process = foundation::ProcessInfo::processInfo();
    savedDataHome = process.environmentValue("XDG_DATA_HOME");
    process.setEnvironmentValue("XDG_DATA_HOME", dataHome);
  }
  void TearDown() override {
    auto& process = foundation::ProcessInfo::processInfo();
    if (savedDataHome) {
      process.setEnvironmentValue("XDG_DATA_HOME", *savedDataHome);
    } else {
      process.unsetEnvironmentValue("XDG_DATA_HOME");
    }
    VeltoLaunchSequence::shared() = VeltoLaunchSequence();
    engine::testing::reset();
    std::filesystem::remove_all(dataHome);
  }

  std::string dataHome;
  std::optional<std::string> savedDataHome;
};

TEST_F(LinksAtLaunchTest, ALinkOpenedBeforeTheDelegateExistsReachesTheShellInbox) {
  if (velto_host::AppDelegateObject()) GTEST_SKIP() << "the launch runs once per process";
  auto& app = appkit::NSApplication::shared();
  // Opened before the application has any delegate, before it even finished launching.
  app.openURLs({"https://example.com/a", "mailto:someone@example.com"});
  ASSERT_EQ(app.delegate(), nullptr);

  // The launch ends once the inbox holds a batch, or after enough idle turns to show it never will.
  int idleTurns = 0;
  auto watcher = foundation::RunLoop::main().addBeforeWaitingObserver(
      [&] {
        if (!shell::testing::keptBatches().empty() || ++idleTurns > 50) {
          app.stop(nullptr);
          return;
        }
        dispatch::Queue::main().async([] {});
      },
      /*repeats=*/true);

  char program[] = "velto";
  char* argv[] = {program, nullptr};
  int status = VeltoHost::runWithArgc(1, argv, []() -> runtime::Id { return std::make_shared<AppDelegate>(); });
  foundation::RunLoop::main().removeObserver(watcher);

  EXPECT_EQ(status, 0);
  // Delivered once to the real delegate, both links in one batch, in order, without a sender;
  // with no UI listening yet the inbox keeps it.
  auto kept = shell::testing::keptBatches();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(kept[0].urls, ElementsAre("https://example.com/a", "mailto:someone@example.com"));
  EXPECT_TRUE(kept[0].source.isNull());
  EXPECT_EQ(kept[0].returnTo, std::nullopt);
  ASSERT_NE(velto_host::AppDelegateObject(), nullptr);
  EXPECT_EQ(velto_host::AppDelegateObject()->className(), "AppDelegate");
  EXPECT_EQ(app.delegate(), velto_host::AppDelegateObject());
}

}  // namespace
