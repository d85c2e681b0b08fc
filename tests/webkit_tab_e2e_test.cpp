// The WebKit tab end to end: a bundle run by the program (with the test-only modules of
// ui_probe.cpp) opens a window and mounts the VeltoWebKit module's view there for a WebKit
// profile on a page of the test's loopback server. The view makes its tab, which makes its web
// view and loads the page: the bundle hears "ready", then "navigation" reports up to the page's
// title, and asks the page script in that page through the view's "evaluate". A page that asks
// for the notification permission gets the bundle's answer, and the notification it then shows
// reaches the private notification daemon (scripts/with-notification-service). On the private
// display this test runs under, and without a display, where the program says so in one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "platform/notifications/notifications_test_support.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// "@URL@" is the page's address. Each event is logged as "page <name> <data>"; the bundle ends once
// the report with the page's title and the page script's answer are in.
const char* kBundle = R"(
  const PAGE = 2;
  let step = 0;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  const onPageEvent = (event) => {
    const { name, data } = event.nativeEvent;
    if (name === 'navigation') console.log('page navigation ' + data.url + ' "' + data.title + '" loading ' + data.isLoading);
    else console.log('page ' + name);
    if (name === 'navigation' && step === 0 && data.title === 'Loopback page' && !data.isLoading) {
      step = 1;
      UIManager.dispatchViewManagerCommand(PAGE, 'evaluate',
          ['post("result", typeof window.__velto + " " + window.__velto.count("needle"))'])
        .then((answer) => { console.log('page script ' + answer); __platform.exit(0); })
        .catch((e) => fail('evaluate ' + e.code));
    }
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    console.log('known view: ' + UIManager.hasViewManagerConfig('VeltoWebKit'));
    UIManager.createView(PAGE, 'VeltoWebKit', rootTag, {
      url: '@URL@',
      profile: 'WebKit Work',
      tabId: 'wk-tab-1',
      pageEvents: ['ready', 'navigation'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent,
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  NativeModules.VeltoProbe.openWindow('webkit-window');
  setTimeout(() => fail('timed out at step ' + step), @WAIT@);
)";

// "@URL@" is a page that asks for the notification permission and, granted it, shows one. The
// bundle accepts the prompt, posts the tab's "notification" event to the desktop and logs each.
const char* kNotifyingBundle = R"(
  const PAGE = 2;
  const perms = NativeModules.VeltoPermissions, notes = NativeModules.VeltoNotifications;
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  new NativeEventEmitter(perms).addListener('permissions', async (e) => {
    if (e.name !== 'permissions.requested') return;
    console.log('asked ' + e.data.permissions.join(',') + ' for tab ' + e.data.tabId);
    await perms.call('resolve', '', JSON.stringify({ id: e.data.id, result: 'accept', remember: true }));
  });
  const onPageEvent = async (event) => {
    const { name, data } = event.nativeEvent;
    if (name !== 'notification') return;
    const posted = await notes.postNotification({ id: data.id, title: data.title, body: data.body, tabId: 'wk-tab-2' });
    console.log('notification ' + data.title + ' posted ' + (posted.id === data.id));
    __platform.exit(0);
  };
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(PAGE, 'VeltoWebKit', rootTag, {
      url: '@URL@',
      profile: '',
      tabId: 'wk-tab-2',
      pageEvents: ['ready', 'navigation', 'notification'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent,
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  NativeModules.VeltoProbe.openWindow('webkit-window');
  setTimeout(() => fail('timed out'), @WAIT@);
)";

class WebKitTabE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-webkit-tab");
    ASSERT_FALSE(scratch_.empty());
    server_.serve("/", {200, {{"Content-Type", "text/html"}},
                        "<!doctype html><title>Loopback page</title><p>a needle and a Needle</p>"});
    server_.serve("/ask", {200, {{"Content-Type", "text/html"}},
                           "<!doctype html><meta charset='utf-8'><title>ask</title><script>"
                           "Notification.requestPermission().then(p => {"
                           "  if (p === 'granted') new Notification('Hello from the tab', {body: 'through its page'});"
                           "});</script>"});
  }
  void TearDown() override { fs::remove_all(scratch_); }

  velto_tests::Outcome run(const std::map<std::string, std::string>& display, const std::string& wait,
                           const char* script = kBundle, const std::string& path = "/") {
    std::string bundle = script;
    bundle.replace(bundle.find("@URL@"), 5, server_.url(path));
    bundle.replace(bundle.find("@WAIT@"), 6, wait);
    std::ofstream(scratch_ / "bundle.js") << bundle;
    return velto_tests::runProgram(VELTO_UI_PROBE, {}, velto_tests::BackgroundInstanceEnv(scratch_, display), scratch_);
  }

  fs::path scratch_;
  webkit::testing::LoopbackServer server_;
};

TEST_F(WebKitTabE2E, ABundleOpensAWebKitTabOnALoopbackPageAndHearsItReadyThenItsNavigationAndTitle) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  velto_tests::Outcome outcome = run(env, "30000");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("known view: true\n"));
  // The tab is ready before any report of its page, and the page's address comes before its title.
  size_t ready = outcome.out.find("page ready\n");
  size_t address = outcome.out.find("page navigation " + server_.url("/"));
  size_t titled = outcome.out.find("page navigation " + server_.url("/") + " \"Loopback page\" loading false\n");
  ASSERT_NE(ready, std::string::npos) << outcome.out;
  ASSERT_NE(titled, std::string::npos) << outcome.out;
  EXPECT_LT(ready, address);
  EXPECT_LE(address, titled);
  EXPECT_EQ(outcome.out.find("page ready\n", ready + 1), std::string::npos) << "ready once: " << outcome.out;
  // The page script runs in the page, out of its own world's reach, and counts its text.
  EXPECT_THAT(outcome.out, HasSubstr("page script object 2\n"));
  EXPECT_TRUE(server_.wasRequested("/"));
}

TEST_F(WebKitTabE2E, ATabAnswersItsPagesPermissionPromptAndItsNotificationReachesTheDesktop) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-notification-service";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs under scripts/with-notification-service";
  notifications::testing::daemonControl("close-all");
  std::map<std::string, std::string> env{{"DISPLAY", display}, {"TMPDIR", scratch_.string()}};
  for (const char* name : {"XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"})
    if (const char* value = std::getenv(name)) env[name] = value;
  velto_tests::Outcome outcome = run(env, "30000", kNotifyingBundle, "/ask");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("asked notifications for tab wk-tab-2\n"));
  EXPECT_THAT(outcome.out, HasSubstr("notification Hello from the tab posted true\n"));
  // The daemon tells a notification's text once it is closed: what it shows moves to its history.
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    notifications::testing::daemonControl("close-all");
    seen = notifications::testing::daemonControl("history");
    if (seen.find("Hello from the tab") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_THAT(seen, HasSubstr("Hello from the tab"));
}

TEST_F(WebKitTabE2E, WithoutADisplayTheTabSaysSoOnceAndTheProgramGoesOn) {
  velto_tests::Outcome outcome = run({}, "3000");
  // Nothing to show: the bundle waits out its timer and ends as it chose, never by an abort.
  EXPECT_EQ(outcome.status, 4) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("known view: true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("page ready\n"));
  EXPECT_THAT(outcome.err, ::testing::Not(HasSubstr("Gtk-")));
  const std::string said = "[webkit] no display: WebKit pages can't be shown";
  size_t at = outcome.err.find(said);
  ASSERT_NE(at, std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find(said, at + 1), std::string::npos) << outcome.err;
}

}  // namespace
