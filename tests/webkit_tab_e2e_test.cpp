// The WebKit tab end to end: a bundle run by the program (with the test-only modules of
// ui_probe.cpp) opens a window and mounts the VeltoWebKit module's view there for a WebKit
// profile on a page of the test's loopback server. The view makes its tab, which makes its web
// view and loads the page: the bundle hears "ready", then "navigation" reports up to the page's
// title, and asks the page script in that page through the view's "evaluate". On the private
// display this test runs under, and without a display, where the program says so in one line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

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

class WebKitTabE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-webkit-tab");
    ASSERT_FALSE(scratch_.empty());
    server_.serve("/", {200, {{"Content-Type", "text/html"}},
                        "<!doctype html><title>Loopback page</title><p>a needle and a Needle</p>"});
  }
  void TearDown() override { fs::remove_all(scratch_); }

  velto_tests::Outcome run(const std::map<std::string, std::string>& display, const std::string& wait) {
    std::string bundle = kBundle;
    bundle.replace(bundle.find("@URL@"), 5, server_.url("/"));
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
