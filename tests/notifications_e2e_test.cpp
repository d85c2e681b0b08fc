// A UI bundle run by the real program posts a notification that reaches the desktop's notification
// service (a real daemon on the private bus of scripts/with-notification-service), and hears the
// click that this test makes on it through the daemon's own control program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/notifications/notifications_test_support.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;

using notifications::testing::daemonControl;

TEST(Notifications, ABundlePostsANotificationThatReachesTheDesktopAndHearsItsClick) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr) << "runs inside scripts/with-notification-service";
  daemonControl("close-all");
  fs::path scratch = velto_tests::MakeProgramScratch("velto-notify-e2e");
  ASSERT_FALSE(scratch.empty());
  std::ofstream(scratch / "bundle.js") << R"(
    const N = NativeModules.VeltoNotifications;
    const out = [];
    const finish = (status) => { for (const line of out) console.log(line); __platform.exit(status); };
    new NativeEventEmitter(N).addListener('onNotificationResponse', (event) => {
      out.push('response ' + JSON.stringify(event));
      finish(0);
    });
    (async () => {
      try {
        out.push('permission ' + await N.notificationPermission());
        const posted = await N.postNotification({
          id: 'e2e-1', title: 'Hello from the bundle', body: 'It reached the desktop',
          tabId: 'tab-9', windowId: 'w-2', data: {n: 1}, silent: true,
        });
        out.push('posted ' + JSON.stringify(posted));
      } catch (e) { out.push('error ' + e.message); finish(2); }
    })();
    setTimeout(() => { out.push('timeout'); finish(3); }, 30000);
  )";
  auto run = std::async(std::launch::async, [&] {
    return velto_tests::runProgram(
        VELTO_PROGRAM, {},
        velto_tests::BackgroundInstanceEnv(scratch, {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"TMPDIR", scratch.string()}}),
        scratch);
  });
  // The user clicks the notification once the desktop shows it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < deadline &&
         run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    shown = daemonControl("count displayed") == "1";
  }
  EXPECT_TRUE(shown);
  if (shown) daemonControl("action 0");
  velto_tests::Outcome outcome = run.get();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "permission granted\n"
            "posted {\"icon\":\"none\",\"id\":\"e2e-1\"}\n"
            "response {\"id\":\"e2e-1\",\"action\":\"click\",\"tabId\":\"tab-9\",\"windowId\":\"w-2\",\"data\":{\"n\":1}}\n")
      << outcome.err;
  // What the daemon kept of it: the title and body the bundle gave. The daemon closes a clicked
  // notification on its own next turn, so its history may lag the click by a moment.
  std::string history;
  auto kept = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    history = daemonControl("history");
    if (history.find("Hello from the bundle") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < kept);
  EXPECT_THAT(history, ::testing::HasSubstr("Hello from the bundle"));
  EXPECT_THAT(history, ::testing::HasSubstr("It reached the desktop"));
  fs::remove_all(scratch);
}

}  // namespace
