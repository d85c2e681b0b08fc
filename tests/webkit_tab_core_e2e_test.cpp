// The WebKit tab's page life end to end: a bundle run by the program mounts the VeltoWebKit view on
// pages of the test's loopback server and drives it through the view's commands. It discards the
// tab and wakes it with its history (back goes to the earlier page), and a relaunch on the same
// data folder gives a tab of the same key its history from the file written in the first run; a
// page that stops answering is reported hung and ended on the bundle's answer; find reports its
// count; an unreachable loopback port shows the internal error page. On the private display this
// test runs under.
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

// The frame of every bundle: "@URL@" is the first page, "@KEY@" the tab's transfer key, "@STEPS@"
// a function of (event name, data) that drives the view through `cmd` and logs with `say`.
const char* kFrame = R"(
  const PAGE = 2;
  const say = (text) => console.log('| ' + text);
  const fail = (why) => { say('failed: ' + why); __platform.exit(4); };
  const cmd = (name, args = []) => UIManager.dispatchViewManagerCommand(PAGE, name, args);
  const loaded = (name, data) => name === 'navigation' && !data.isLoading && data.title !== '';
  const steps = @STEPS@;
  AppRegistry.registerRunnable('main', ({ rootTag }) => {
    UIManager.createView(PAGE, 'VeltoWebKit', rootTag, {
      url: '@URL@', profile: 'Core', tabId: '@KEY@',
      pageEvents: ['ready', 'navigation', 'discarded', 'unresponsive', 'responsive', 'crashed', 'find', 'loadError'],
      style: { left: 0, top: 0, right: 0, bottom: 0 },
      onPageEvent: (event) => {
        const { name, data } = event.nativeEvent;
        if (name !== 'navigation') say('event ' + name);
        try { steps(name, data); } catch (e) { fail(String(e)); }
      },
    });
    UIManager.setChildren(rootTag, [PAGE]);
  });
  NativeModules.VeltoAppWindows.openWindow('webkit-window', { kind: 'browser', focus: true });
  setTimeout(() => fail('timed out'), 40000);
)";

class WebKitTabCoreE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-webkit-core");
    ASSERT_FALSE(scratch_.empty());
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
    env_ = {{"DISPLAY", display}};
    if (const char* auth = std::getenv("XAUTHORITY")) env_["XAUTHORITY"] = auth;
    for (const char* path : {"/a", "/b"})
      server_.serve(path, {200, {{"Content-Type", "text/html"}}, std::string("<!doctype html><title>") + (path + 1) + "</title>"});
    server_.serve("/find", {200, {{"Content-Type", "text/html"}},
                            "<!doctype html><title>find</title><p>needle, Needle and a needle in the hay</p>"});
  }
  void TearDown() override { fs::remove_all(scratch_); }

  velto_tests::Outcome run(const std::string& url, const std::string& steps, const std::string& key = "wk-core") {
    std::string bundle = kFrame;
    auto put = [&bundle](const std::string& mark, const std::string& text) {
      bundle.replace(bundle.find(mark), mark.size(), text);
    };
    put("@STEPS@", steps);
    put("@URL@", url);
    put("@KEY@", key);
    std::ofstream(scratch_ / "bundle.js") << bundle;
    return velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch_, env_), scratch_);
  }
  std::string url(const char* path) { return server_.url(path); }

  fs::path scratch_;
  std::map<std::string, std::string> env_;
  webkit::testing::LoopbackServer server_;
};

// The steps of a bundle that goes from page a to page b and waits there for `then`.
std::string throughTwoPages(const std::string& b, const std::string& then) {
  return R"((() => {
    let step = 0;
    return (name, data) => {
      if (step === 0 && loaded(name, data) && data.title === 'a') { step = 1; cmd('loadUrl', [')" + b + R"(', true]); return; }
      if (step === 1 && loaded(name, data) && data.title === 'b' && data.canGoBack) { step = 2; )" + then + R"( return; }
      if (step >= 2) later(name, data);
    };
  })())";
}

TEST_F(WebKitTabCoreE2E, ADiscardedTabWakesWithItsHistoryAndBackGoesToTheEarlierPage) {
  std::string steps = R"((() => {
    let phase = 0;
    globalThis.later = (name, data) => {
      if (phase === 0 && name === 'ready') phase = 1;
      else if (phase === 1 && loaded(name, data) && data.title === 'b' && data.canGoBack) {
        phase = 2; say('woke on b with its history'); cmd('goBack');
      } else if (phase === 2 && loaded(name, data) && data.title === 'a') { say('back on ' + data.url); __platform.exit(0); }
    };
    return )" + throughTwoPages(url("/b"), "cmd('discard', [false]).then((answer) => { say('discard ' + answer); cmd('reload'); });") + R"(;
  })())";
  velto_tests::Outcome outcome = run(url("/a"), steps);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("| event discarded\n| discard discarded\n"));
  EXPECT_THAT(outcome.out, HasSubstr("| woke on b with its history\n"));
  EXPECT_THAT(outcome.out, HasSubstr("| back on " + url("/a") + "\n"));
}

TEST_F(WebKitTabCoreE2E, ARelaunchedTabOfTheSameKeyGetsItsHistoryFromTheFileOfTheFirstRun) {
  // The first run waits out the save's delay after its last navigation, then ends.
  std::string first = R"((() => {
    globalThis.later = () => {};
    return )" + throughTwoPages(url("/b"), "say('on b'); setTimeout(() => __platform.exit(0), 4000);") + R"(;
  })())";
  velto_tests::Outcome saved = run(url("/a"), first, "wk-kept");
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  // In the engine's data folder, the profile's folder holds the tab's record, named by its key.
  fs::path record = scratch_ / "data" / "Chromium" / "WebKit Tab History" / "p436F7265" / "776B2D6B657074";
  ASSERT_TRUE(fs::is_regular_file(record)) << saved.err;

  std::string second = R"((() => {
    let step = 0;
    return (name, data) => {
      if (step === 0 && loaded(name, data) && data.title === 'b') {
        step = 1; say('restored b, back ' + data.canGoBack); cmd('goBack');
      } else if (step === 1 && loaded(name, data) && data.title === 'a') { say('back on a'); __platform.exit(0); }
    };
  })())";
  velto_tests::Outcome restored = run(url("/b"), second, "wk-kept");
  ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
  EXPECT_THAT(restored.out, HasSubstr("| restored b, back true\n| back on a\n"));
}

TEST_F(WebKitTabCoreE2E, APageThatStopsAnsweringIsReportedHungAndEndedOnTheAnswer) {
  // The page's script never returns; the reload the user tries then goes unanswered.
  std::string steps = R"((() => {
    let step = 0;
    return (name, data) => {
      if (step === 0 && loaded(name, data)) {
        step = 1;
        cmd('executeJavaScript', ['setTimeout(() => { for (;;) {} }, 0)']);
        setTimeout(() => cmd('reload'), 300);
      } else if (step === 1 && name === 'unresponsive') { step = 2; cmd('resolveUnresponsive', [true]); }
      else if (step === 2 && name === 'crashed') { say('ended'); setTimeout(() => __platform.exit(0), 500); }
    };
  })())";
  velto_tests::Outcome outcome = run(url("/a"), steps);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("| event unresponsive\n| event crashed\n| ended\n"));
  EXPECT_THAT(outcome.out, ::testing::Not(HasSubstr("| event responsive\n")));
}

TEST_F(WebKitTabCoreE2E, FindReportsTheCountOfARealPage) {
  std::string steps = R"((name, data) => {
    if (loaded(name, data)) cmd('find', ['needle', true, false]);
    else if (name === 'find') { say('find ' + data.count + ' at ' + data.active + ' final ' + data.final); __platform.exit(0); }
  })";
  velto_tests::Outcome outcome = run(url("/find"), steps);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("| find 3 at 1 final true\n"));
}

TEST_F(WebKitTabCoreE2E, AnUnreachableLoopbackPortShowsTheInternalErrorPage) {
  std::string unreachable = webkit::testing::unreachableLoopbackURL();
  std::string steps = R"js((() => {
    let asked = false;
    return (name, data) => {
      if (name === 'loadError') say('load error ' + data.code);
      if (!asked && loaded(name, data) && data.title === '127.0.0.1') {
        asked = true;
        say('address ' + data.url);
        // The page's text, once the error page is in; the view's script answers through post().
        const read = () => cmd('evaluate', ["const m = document.querySelector('main'); post('result', m ? document.querySelector('h1').textContent + ' / ' + m.querySelector('p').textContent + ' / ' + m.querySelector('.code').textContent : '')"])
          .then((text) => { if (text) { say('page ' + text); __platform.exit(0); } else setTimeout(read, 100); });
        read();
      }
    };
  })())js";
  velto_tests::Outcome outcome = run(unreachable, steps);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("| load error -1004\n"));
  EXPECT_THAT(outcome.out, HasSubstr("| address " + unreachable + "\n"));
  EXPECT_THAT(outcome.out,
              HasSubstr("| page This site can\u2019t be reached / 127.0.0.1 refused to connect. / ERR_CONNECTION_REFUSED\n"));
}

}  // namespace
