// WebKit content blocking end to end: the browser program itself
// starts on a data folder whose engine-side blocker holds the user's own filters. A bundle mounts
// a WebKit view, waits until the blocker has compiled the shipped rule sets and those filters
// through WebKit, then mounts a view on a loopback page: its image and script are blocked by
// network rules, one element is hidden by a cosmetic filter and one by a procedural selector. A
// third view on a host the user's filters list as strict shows the block page instead of the
// document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/json.h"
#include "platform/webkit/http_server_testing.h"
#include "tests/program_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// "@PAGE@" is the test page, "@STRICT@" a page on the strictly listed host.
const char* kBundle = R"(
  const fail = (why) => { console.log('failed: ' + why); __platform.exit(4); };
  setTimeout(() => fail('timed out'), 45000);
  const webkit = NativeModules.VeltoWebKit;
  const state = () => webkit.call('devContentBlocker', '', '{}').then((s) => typeof s === 'string' ? JSON.parse(s) : s);
  let rootTag = 0;
  const mount = (tag, url, onPageEvent) => {
    UIManager.createView(tag, 'VeltoWebKit', rootTag, {
      url, profile: '', tabId: 'wk-block-' + tag, pageEvents: ['ready', 'navigation'],
      style: { left: 0, top: 0, width: 400, height: 300 }, onPageEvent,
    });
    UIManager.setChildren(rootTag, [tag]);
  };
  const displays = '[...document.querySelectorAll("div")].map((d) => d.className + ":" + getComputedStyle(d).display).join(" ")';
  const check = (tries) => UIManager.dispatchViewManagerCommand(3, 'evaluate', ['post("result", ' + displays + ')'])
    .then((answer) => {
      if (answer === 'cosmetic-ad:none card:none card:block' || tries === 0) {
        console.log('elements ' + answer);
        mount(4, '@STRICT@', onStrict);
      } else setTimeout(() => check(tries - 1), 200);
    }, (e) => fail('evaluate ' + e.code));
  const onPage = (event) => {
    const { name, data } = event.nativeEvent;
    if (name === 'navigation' && data.title === 'Blocking page' && !data.isLoading) check(50);
  };
  const onStrict = (event) => {
    const { name, data } = event.nativeEvent;
    if (name === 'navigation' && !data.isLoading && data.title) {
      console.log('strict page "' + data.title + '" at ' + data.url);
      state().then((s) => { console.log('state lists ' + s.lists + ' error ' + s.error); __platform.exit(0); });
    }
  };
  const waitForBlocker = () => state().then((s) => {
    if (s.ready && s.extrasReady && s.lists > 0 && !s.loading && s.userFilters.accepted >= 5) {
      console.log('blocker rulesets ' + s.rulesets.join(',') + ' user ' + JSON.stringify(s.userFilters) +
                  ' scripted ' + s.scripted);
      mount(3, '@PAGE@', onPage);
    } else setTimeout(waitForBlocker, 100);
  }, (e) => fail('state ' + e.message));
  AppRegistry.registerRunnable('main', (props) => {
    rootTag = props.rootTag;
    mount(2, 'about:blank', () => {});
    waitForBlocker();
  });
  NativeModules.VeltoAppWindows.openWindow('blocking-window', { kind: 'browser', focus: true });
)";

class ContentBlockingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = velto_tests::MakeProgramScratch("velto-content-blocking");
    ASSERT_FALSE(scratch_.empty());
    server_.serve("/page", {200, {{"Content-Type", "text/html"}},
                            "<!doctype html><title>Blocking page</title>"
                            "<img src='/banner-ads/top.png'><img src='/fine.png'>"
                            "<script src='/ad-loader.js'></script><script src='/user-blocked.js'></script>"
                            "<script src='/fine.js'></script>"
                            "<div class='cosmetic-ad'>ad</div>"
                            "<div class='card'>Sponsored post</div><div class='card'>News</div>"});
    for (const char* path : {"/banner-ads/top.png", "/fine.png"}) server_.serve(path, {200, {{"Content-Type", "image/png"}}, "x"});
    for (const char* path : {"/ad-loader.js", "/user-blocked.js", "/fine.js"})
      server_.serve(path, {200, {{"Content-Type", "text/javascript"}}, "1;"});
    server_.serve("/strict", {200, {{"Content-Type", "text/html"}}, "<title>The strict document</title>"});
    // The engine-side blocker's saved state: the user's own filters.
    fs::path profile = scratch_ / "data" / "Chromium" / "Default";
    fs::create_directories(profile);
    std::string filters = "127.0.0.1##.cosmetic-ad\n127.0.0.1##div.card:has-text(Sponsored)\n"
                          "/user-blocked.js$script\n||localhost^$document\n! a comment\n||bad.test^$domain=x.*\n"
                          "0.0.0.0 hosts-file.test\n";
    std::ofstream(profile / "engine-content-blocker.json")
        << velto::JSONText(velto::Value::object({{"userFilters", filters}}));
  }
  void TearDown() override { fs::remove_all(scratch_); }

  fs::path scratch_;
  webkit::testing::LoopbackServer server_;
};

TEST_F(ContentBlockingE2E, APageLosesItsBlockedLoadsAndHiddenElementsAndAStrictHostShowsTheBlockPage) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "runs under scripts/with-display";
  std::map<std::string, std::string> env{{"DISPLAY", display}};
  if (const char* auth = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = auth;
  std::string bundle = kBundle;
  bundle.replace(bundle.find("@PAGE@"), 6, server_.url("/page"));
  std::string strict = server_.url("/strict");
  strict.replace(strict.find("127.0.0.1"), 9, "localhost");
  bundle.replace(bundle.find("@STRICT@"), 8, strict);
  std::ofstream(scratch_ / "bundle.js") << bundle;
  velto_tests::Outcome outcome =
      velto_tests::runProgram(VELTO_PROGRAM, {}, velto_tests::BackgroundInstanceEnv(scratch_, env), scratch_);
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_THAT(outcome.out, HasSubstr("blocker rulesets ublock-filters,urlhaus-full user "
                                     "{\"accepted\":5,\"rejected\":1,\"network\":2,\"cosmetic\":2,\"strict\":2,\"uncompiled\":0}"));
  EXPECT_THAT(outcome.out, HasSubstr("elements cosmetic-ad:none card:none card:block\n"));
  EXPECT_THAT(outcome.out, HasSubstr("strict page \"Page blocked\" at " + strict + "\n"));
  EXPECT_THAT(outcome.out, HasSubstr("state lists 1 error null\n"));
  EXPECT_FALSE(server_.wasRequested("/banner-ads/top.png"));
  EXPECT_FALSE(server_.wasRequested("/ad-loader.js"));
  EXPECT_FALSE(server_.wasRequested("/user-blocked.js"));
  EXPECT_FALSE(server_.wasRequested("/strict"));
  EXPECT_TRUE(server_.wasRequested("/fine.png"));
  EXPECT_TRUE(server_.wasRequested("/fine.js"));
  // The blocker's own files in the data folder.
  EXPECT_TRUE(fs::exists(scratch_ / "data" / "WebKit Content Rules" / "user-filters.json"));
  EXPECT_TRUE(fs::is_directory(scratch_ / "data" / "WebKit Content Rules" / "Store"));
}

}  // namespace
