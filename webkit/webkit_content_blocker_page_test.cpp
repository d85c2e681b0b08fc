// The content blocker with WebKit's own compiler and real pages: the test's small rule set
// (webkit/testdata/content-rules) compiled into the rule-list store, the user rules WebKit refuses
// found by bisection, and a page from a loopback server with its loads blocked and its elements
// hidden by cosmetic and procedural filters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "platform/foundation/run_loop.h"
#include "platform/webkit/http_server_testing.h"
#include "platform/webkit/web_view.h"
#include "platform/webkit/web_view_configuration.h"
#include "webkit/webkit_blocker_files.h"
#include "webkit/webkit_content_blocker.h"
#include "webkit/webkit_content_blocker_scripts.h"
#include "webkit/webkit_page_testing.h"
#include "webkit/webkit_stores.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velto::Value;

// Reads the whole file as bytes. A file that can't be opened gives an empty string.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Counts finished navigations. The tests load one page per view and wait until `finished` is above
// zero.
class NavigationDone : public webkit::WKNavigationDelegate {
 public:
  void didFinishNavigation(webkit::WKWebView&) override { ++finished; }
  int finished = 0;
};

class WebKitContentBlockerPageTest : public ::testing::Test {
 protected:
  // `startPageTest` fills `folder_` and returns an error text on failure. The bundle is then built
  // under `folder_/rules` from the test data, with each file except `rulesets.json` run through
  // `WebKitBlockerFiles::deflated`.
  void SetUp() override {
    if (auto error = webkit_stores::testing::startPageTest("velto-blocker", folder_)) GTEST_FAIL() << *error;
    // The rules folder as the app ships it: "rulesets.json" plain, every other file deflated.
    fs::path testdata = VELTO_BLOCKER_TESTDATA;
    // The `scripting` and `scriptlets/main` folders must exist before the deflated files are
    // written into them, because `std::ofstream` does not create folders.
    fs::create_directories(folder_ / "rules" / "scripting");
    fs::copy_file(testdata / "rulesets.json", folder_ / "rules" / "rulesets.json");
    fs::create_directories(folder_ / "rules" / "scriptlets" / "main");
    for (const char* name : {"test-set.rules", "test-set.cosmetic", "scriptlets/main/scriptlet-begin.js",
                             "scriptlets/main/test-set.js", "scriptlets/main/scriptlet-end.js"})
      std::ofstream(folder_ / "rules" / name, std::ios::binary) << WebKitBlockerFiles::deflated(fileText(testdata / name));
    // The procedural filterer's script goes into `scripting/`, apart from the rule set's own
    // files.
    std::ofstream(folder_ / "rules" / "scripting" / "css-procedural-api.js", std::ios::binary)
        << WebKitBlockerFiles::deflated(fileText(VELTO_BLOCKER_PROCEDURAL));
  }
  // Loads are stopped and the views released before the blocker and its folder go. `remove_all`
  // takes an error code so that a failing removal does not throw out of TearDown.
  void TearDown() override {
    for (auto& view : views_) view->stopLoading();
    views_.clear();
    blocker_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Spins the main run loop until `done` is true or `limit` passes. It returns whether `done`
  // became true.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    return foundation::RunLoop::main().runUntil(done, limit);
  }
  // `folder` holds the blocker's own files and `rulesDirectory` holds the bundle. Every request
  // for user filters is answered at once with `userText` as enabled, untrusted content and no
  // error. The blocker is also kept in `blocker_` so that TearDown resets it.
  std::shared_ptr<WebKitContentBlocker> make(std::string userText) {
    WebKitContentBlocker::Sources sources;
    sources.folder = (folder_ / "WebKit Content Rules").string();
    sources.rulesDirectory = (folder_ / "rules").string();
    sources.userFilters = [userText](std::function<void(Value, std::optional<std::string>)> reply) {
      reply(Value::object({{"content", userText}, {"enabled", true}, {"trusted", false}}), std::nullopt);
    };
    blocker_ = WebKitContentBlocker::make(std::move(sources));
    return blocker_;
  }
  // The blocker counts as settled when both readiness flags are up, no list load is in flight, and
  // the installed set's key equals the wanted one.
  bool settled(const WebKitContentBlocker& blocker) {
    return blocker.ready && blocker.extrasReady && !blocker.loadingKey && blocker.desiredKey == blocker.listsKey;
  }
  // Each view gets a non-persistent data store and a controller attached to the blocker, so it
  // carries the blocker's lists and scripts. The view is kept in `views_` for TearDown.
  std::shared_ptr<webkit::WKWebView> page(WebKitContentBlocker& blocker) {
    auto configuration = std::make_shared<webkit::WKWebViewConfiguration>();
    configuration->websiteDataStore = webkit::WKWebsiteDataStore::nonPersistent();
    auto controller = webkit::WKUserContentController::make();
    blocker.attach(controller);
    configuration->userContentController = controller;
    auto view = webkit::WKWebView::make({{0, 0}, {800, 600}}, configuration);
    views_.push_back(view);
    return view;
  }
  // The page world's answer to `script`, asked again until it is `wanted` or the time is up.
  std::string evaluated(webkit::WKWebView& view, const std::string& script, const std::string& wanted) {
    std::string last;
    runUntil([&] {
      bool answered = false;
      // Each pass sends one evaluation and waits up to 5 s for its reply. An error becomes "error:
      // …" and a non-string value becomes JSON text, so any answer compares as a string. The last
      // answer is returned even when it never matched, so a failing EXPECT shows it.
      view.evaluateJavaScript(script, nullptr, [&](Value value, std::optional<std::string> error) {
        last = error ? "error: " + *error : value.isString() ? value.asString() : velto::JSONText(value);
        answered = true;
      });
      runUntil([&] { return answered; }, 5s);
      return last == wanted;
    });
    return last;
  }

  // Set by `startPageTest` and removed whole in TearDown.
  fs::path folder_;
  std::shared_ptr<WebKitContentBlocker> blocker_;
  std::vector<std::shared_ptr<webkit::WKWebView>> views_;
  // Serves the test pages on loopback and records which paths were requested.
  webkit::testing::LoopbackServer server_;
};

// The cache names a digest, so the blocker trusts it and compiles all eight rules. WebKit refuses
// rules 1 and 4, bisection leaves them out, and the other 6 are installed.
TEST_F(WebKitContentBlockerPageTest, BisectionLeavesOutExactlyTheUserRulesWebKitRefuses) {
  // The user's rules as the cache of an earlier parse holds them: taken on trust at start.
  auto rules = velto::parseJSON(fileText(fs::path(VELTO_BLOCKER_TESTDATA) / "user-rules.json"));
  ASSERT_TRUE(rules.ok());
  WebKitUserFilters filters;
  filters.digest = "0123456789abcdef";
  // Each cached rule is the JSON of one entry of user-rules.json with sorted keys. This is the
  // same text the rejection record is compared against.
  for (const auto& rule : rules->asArray()) filters.network.push_back({10, false, velto::JSONText(rule, {.sortedKeys = true})});
  filters.accepted = static_cast<int64_t>(filters.network.size());
  fs::create_directories(folder_ / "WebKit Content Rules");
  std::ofstream(folder_ / "WebKit Content Rules" / "user-filters.json") << velto::JSONText(filters.toJSON());

  WebKitContentBlocker::Sources sources;
  sources.folder = (folder_ / "WebKit Content Rules").string();
  sources.rulesDirectory = (folder_ / "rules").string();
  auto blocker = WebKitContentBlocker::make(std::move(sources));
  blocker->start();
  ASSERT_TRUE(runUntil([&] { return settled(*blocker) && !blocker->listsKey.empty(); }, 60s)) << blocker->lastError.value_or("");

  ASSERT_TRUE(blocker->rejectedUserFilters);
  EXPECT_EQ(blocker->rejectedUserFilters->digest, filters.digest);
  EXPECT_THAT(*blocker->rejectedUserFilters->rules, ElementsAre(filters.network[1].json, filters.network[4].json));
  EXPECT_THAT(blocker->lastError.value_or(""), HasSubstr("2 of your filters didn't compile, so they're left out: "));
  EXPECT_EQ(blocker->userRules().rules.size(), 6u);
  EXPECT_THAT(blocker->listsKey, ::testing::StartsWith("test-1-f6-"));
  EXPECT_EQ(blocker->lists.size(), 1u);
  auto state = blocker->state();
  EXPECT_EQ(state["userFilters"]["uncompiled"].asInt(), 2);
  // The record is on disk for the next start, and the store keeps only the installed set.
  ASSERT_TRUE(runUntil([&] { return fs::exists(folder_ / "WebKit Content Rules" / "user-filters-rejected.json"); }));
  std::vector<std::string> identifiers;
  bool listed = false;
  // The first listing only confirms that the store answers. The loop that follows asks again,
  // because the sweep of trial lists and older sets finishes after the blocker settles.
  blocker->store()->getAvailableContentRuleListIdentifiers([&](std::vector<std::string> ids) {
    identifiers = std::move(ids);
    listed = true;
  });
  ASSERT_TRUE(runUntil([&] { return listed; }));
  ASSERT_TRUE(runUntil([&] {
    listed = false;
    blocker->store()->getAvailableContentRuleListIdentifiers([&](std::vector<std::string> ids) {
      identifiers = std::move(ids);
      listed = true;
    });
    runUntil([&] { return listed; });
    // After the sweep only the installed set remains, named from the lists key and "0of1".
    return identifiers == std::vector<std::string>{"velto-ubol-" + blocker->listsKey + "-0of1"};
  })) << ::testing::PrintToString(identifiers);

  // A second start with the same files only looks the set up.
  WebKitContentBlocker::Sources again;
  again.folder = (folder_ / "WebKit Content Rules").string();
  again.rulesDirectory = (folder_ / "rules").string();
  auto second = WebKitContentBlocker::make(std::move(again));
  second->start();
  ASSERT_TRUE(runUntil([&] { return settled(*second) && !second->listsKey.empty(); }));
  // Equal inputs give an equal key. A `lastCompileMs` of 0 then shows that no compile ran.
  EXPECT_EQ(second->listsKey, blocker->listsKey);
  EXPECT_EQ(second->lastCompileMs, 0);
}

TEST_F(WebKitContentBlockerPageTest, APageLoadsWithItsLoadsBlockedAndItsElementsHidden) {
  // The input is five lines: two network rules, a plain hiding rule, a procedural `:has-text`
  // rule, and a generic exception. `accepted == 5` below shows all five were taken.
  auto blocker = make("/ad-image.png\n/ad-script.js$script\n127.0.0.1##.cosmetic-ad\n"
                      "127.0.0.1##div.card:has-text(Sponsored)\n#@#.shipped-hidden-not\n");
  blocker->start();
  auto view = page(*blocker);  // attaching asks for the user's filters at once
  ASSERT_TRUE(runUntil([&] { return settled(*blocker) && blocker->userFilters.accepted == 5 && !blocker->lists.empty(); }, 60s))
      << blocker->lastError.value_or("");

  server_.serve("/page", {200, {{"Content-Type", "text/html"}},
                          "<html><head><title>t</title></head><body>"
                          "<img id='ad' src='/ad-image.png'><img id='ok' src='/ok-image.png'>"
                          "<script src='/ad-script.js'></script><script src='/shipped-block.js'></script>"
                          "<script src='/shipped-block.js?allowed'></script><script src='/ok-script.js'></script>"
                          "<div class='cosmetic-ad'>ad</div><div class='shipped-hidden'>shipped</div>"
                          "<div class='card'>Sponsored post</div><div class='card'>News</div></body></html>"});
  // Every resource is served, so a path missing from `wasRequested` was blocked rather than
  // unavailable.
  for (const char* path : {"/ad-image.png", "/ok-image.png"}) server_.serve(path, {200, {{"Content-Type", "image/png"}}, "x"});
  for (const char* path : {"/ad-script.js", "/ok-script.js", "/shipped-block.js", "/shipped-block.js?allowed"})
    server_.serve(path, {200, {{"Content-Type", "text/javascript"}}, "1;"});
  auto navigation = std::make_shared<NavigationDone>();
  view->setNavigationDelegate(navigation);
  view->loadRequest({server_.url("/page")});
  ASSERT_TRUE(runUntil([&] { return navigation->finished > 0; }));

  // The first two are blocked by the user rules. `/shipped-block.js` is blocked by the test rule
  // set, while its `?allowed` form still loads.
  EXPECT_FALSE(server_.wasRequested("/ad-image.png"));
  EXPECT_FALSE(server_.wasRequested("/ad-script.js"));
  EXPECT_FALSE(server_.wasRequested("/shipped-block.js"));
  EXPECT_TRUE(server_.wasRequested("/shipped-block.js?allowed"));
  EXPECT_TRUE(server_.wasRequested("/ok-image.png"));
  EXPECT_TRUE(server_.wasRequested("/ok-script.js"));
  const std::string displays =
      "[...document.querySelectorAll('div')].map((d) => d.className + ':' + getComputedStyle(d).display).join(' ')";
  // The hiding arrives only after the cosmetic script's lookup returns, so the display text is
  // polled. Only the card holding "Sponsored" is hidden by `:has-text`.
  EXPECT_EQ(evaluated(*view, displays, "cosmetic-ad:none shipped-hidden:none card:none card:block"),
            "cosmetic-ad:none shipped-hidden:none card:none card:block");
  EXPECT_GE(blocker->scripts->lookups, 1);
  EXPECT_GE(blocker->scripts->applied, 1);
}

// The store is seeded with an older set of this blocker, a trial list and another owner's list.
// The sweep must remove the first two and leave "someone-else".
TEST_F(WebKitContentBlockerPageTest, ACompileKeepsTheSetBeforeItAndSweepsOlderSetsAndTrialsButNoOneElses) {
  auto blocker = make("");
  auto* store = blocker->store();
  int compiled = 0;
  for (const char* id : {"velto-ubol-old-f6-000000000000-0of1", "velto-ubol-check-3", "someone-else"})
    store->compileContentRuleList(id, R"([{"action":{"type":"block"},"trigger":{"url-filter":"x"}}])",
                                  [&](webkit::ContentRuleListRef, std::optional<std::string>) { ++compiled; });
  ASSERT_TRUE(runUntil([&] { return compiled == 3; }));
  // The identifiers are sorted so that comparing them does not depend on the order in which the
  // store lists them.
  auto identifiers = [&] {
    std::vector<std::string> out;
    bool listed = false;
    store->getAvailableContentRuleListIdentifiers([&](std::vector<std::string> ids) {
      out = std::move(ids);
      listed = true;
    });
    runUntil([&] { return listed; });
    std::sort(out.begin(), out.end());
    return out;
  };
  blocker->start();
  ASSERT_TRUE(runUntil([&] { return settled(*blocker) && !blocker->listsKey.empty(); }));
  std::string first = blocker->listsKey;
  std::vector<std::string> expected{"someone-else", "velto-ubol-" + first + "-0of1"};
  ASSERT_TRUE(runUntil([&] { return identifiers() == expected; })) << ::testing::PrintToString(identifiers());

  // New user filters change the lists key. The previous set is kept beside the new one, while only
  // the new one is loaded in `lists`.
  blocker->useUserFilters(WebKitUserFilters::parse("||ads.test^$image\n"));
  ASSERT_TRUE(runUntil([&] { return settled(*blocker) && blocker->listsKey != first; }));
  expected = {"someone-else", "velto-ubol-" + blocker->listsKey + "-0of1", "velto-ubol-" + first + "-0of1"};
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(runUntil([&] { return identifiers() == expected; })) << ::testing::PrintToString(identifiers());
  EXPECT_EQ(blocker->lists.size(), 1u);
  EXPECT_EQ(blocker->lists[0]->identifier(), "velto-ubol-" + blocker->listsKey + "-0of1");
}

TEST_F(WebKitContentBlockerPageTest, OnAnAllowedHostTheGateEmptiesTheScriptletsOriginsAndNoLookupIsSent) {
  server_.serve("/page", {200, {{"Content-Type", "text/html"}}, "<title>t</title><div class='cosmetic-ad'>ad</div>"});
  // The probe yields the page's `scriptletOrigins` attribute followed by the cosmetic div's
  // display, for example "1 none".
  const std::string probe =
      "document.documentElement.dataset.scriptletOrigins + ' ' + getComputedStyle(document.querySelector('.cosmetic-ad')).display";
  struct Case {
    std::vector<std::string> allowed;
    const char* seen;
    bool looksUp;
  };
  const Case cases[] = {{{}, "1 none", true}, {{"127.0.0.1"}, "0 block", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    auto blocker = make("127.0.0.1##.cosmetic-ad\n");
    blocker->start();
    // The allowed host is set before the page is attached and before the scripts are built, so the
    // gate sees it from the first load.
    if (!c.allowed.empty()) blocker->noteChange(Value::object({{"allowedHosts", Value::array({Value(c.allowed[0])})}}));
    auto view = page(*blocker);
    // A `scriptletBytes` above zero shows the scripts are built, so the load that follows carries
    // them.
    ASSERT_TRUE(runUntil([&] { return settled(*blocker) && blocker->userFilters.accepted == 1 && blocker->scripts->scriptletBytes > 0; }, 60s));
    auto navigation = std::make_shared<NavigationDone>();
    view->setNavigationDelegate(navigation);
    view->loadRequest({server_.url("/page")});
    ASSERT_TRUE(runUntil([&] { return navigation->finished > 0; }));
    EXPECT_EQ(evaluated(*view, probe, c.seen), c.seen);
    EXPECT_EQ(blocker->scripts->lookups > 0, c.looksUp);
  }
}

TEST_F(WebKitContentBlockerPageTest, TurningBlockingOffTakesTheListsAndScriptsAway) {
  auto blocker = make("127.0.0.1##.cosmetic-ad\n");
  blocker->start();
  auto view = page(*blocker);
  ASSERT_TRUE(runUntil([&] { return settled(*blocker) && !blocker->lists.empty() && blocker->userFilters.accepted == 1; }, 60s));
  blocker->noteChange(Value::object({{"enabled", false}}));
  ASSERT_TRUE(runUntil([&] { return settled(*blocker); }));
  EXPECT_TRUE(blocker->lists.empty());
  // With blocking off, `state` reports no loaded lists but still names the bundle's chosen
  // rulesets.
  EXPECT_EQ(blocker->state()["lists"].asInt(), 0);
  EXPECT_THAT(blocker->state()["rulesets"].asArray(), ElementsAre(Value("test-set")));
  server_.serve("/page", {200, {{"Content-Type", "text/html"}},
                          "<script src='/shipped-block.js'></script><div class='cosmetic-ad'>ad</div>"});
  server_.serve("/shipped-block.js", {200, {{"Content-Type", "text/javascript"}}, "1;"});
  auto navigation = std::make_shared<NavigationDone>();
  view->setNavigationDelegate(navigation);
  view->loadRequest({server_.url("/page")});
  ASSERT_TRUE(runUntil([&] { return navigation->finished > 0; }));
  // Neither the shipped rule nor the user's hiding rule acts any more: the script is fetched and
  // the div stays displayed.
  EXPECT_TRUE(server_.wasRequested("/shipped-block.js"));
  EXPECT_EQ(evaluated(*view, "getComputedStyle(document.querySelector('.cosmetic-ad')).display", "block"), "block");
}

}  // namespace
