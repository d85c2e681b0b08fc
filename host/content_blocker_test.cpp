/*
 * Exercises the engine-side content blocker through the settled-blocker fixture, with the personal
 * profile loaded and settled before each test. Tests drive time by advancing the main run loop and
 * then draining it with idle(), so timers such as the page's idle close, the 250 ms retries, the
 * watchdog and the 20 s deadline fire at known moments. The cases cover script building,
 * per-profile queuing, page replacement, retry and timeout limits, the failure flag, settings
 * surviving a restart, which hiding rules are refused, other profiles following the personal one,
 * and moving the settings of the rule-set variant.
 */
#include "host/content_blocker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/log.h"
#include "host/bridge_test_support.h"
#include "host/content_blocker_test_support.h"
#include "host/content_blocker_testing.h"
#include "host/velto_content_blocker.h"
#include "platform/foundation/notification_center.h"

namespace {

using velto::Value;
using velto_host::testing::BridgeTest;
using namespace std::chrono_literals;
namespace cb = velto_content_blocker;

struct Result {
  int runs = 0;
  Value value;
  std::optional<std::string> error;
};

class ContentBlockerTest : public velto_host::testing::SettledBlockerTest {
 protected:
  // The settings reader beside the blocker, for the settings move.
  void addExtensions(const std::string& extensions) override {
    // The reader's manifest gives the id that ReadLiteSettings checks the loaded extension
    // against, so reading can go ahead.
    std::string reader = extensions + "/ublock-lite-settings";
    std::filesystem::create_directories(reader);
    std::ofstream(reader + "/manifest.json") << R"({"name": "reader", "velto_stand_in_id": "bnjeokpoejhioagiokhkhmdogkhbnbki"})";
  }
  // The clock moves first and idle() then drains the work the due timers queued, so assertions see
  // their effects.
  void advance(foundation::Clock::Duration by) {
    foundation::RunLoop::main().advance(by);
    idle();
  }
  // Counts every run instead of only keeping the last one, so tests can assert that a completion
  // came exactly once.
  cb::Completion into(Result& result) {
    return [&result](Value value, std::optional<std::string> error) {
      result.runs += 1;
      result.value = std::move(value);
      result.error = std::move(error);
    };
  }
  // Expects the completion within the same drain: the fixture's page is already open, so nothing
  // here waits on a timer.
  Result call(const std::string& profile, const std::string& expression) {
    Result result;
    cb::Call(profile, expression, into(result));
    idle();
    EXPECT_EQ(result.runs, 1) << expression;
    return result;
  }
  // Wraps API calls that take a Done callback; the answer is the error text, or none on success.
  std::optional<std::string> done(std::function<void(VeltoContentBlocker::Done)> start) {
    int runs = 0;
    std::optional<std::string> error;
    start([&](std::optional<std::string> e) {
      runs += 1;
      error = std::move(e);
    });
    idle();
    EXPECT_EQ(runs, 1);
    return error;
  }
  Value userFilters() {
    Result result;
    VeltoContentBlocker::userFilters(into(result));
    idle();
    EXPECT_FALSE(result.error) << *result.error;
    return result.value;
  }
  Value::Object state() {
    Value::Object answer;
    VeltoContentBlocker::state([&](Value::Object s) { answer = std::move(s); });
    idle();
    return answer;
  }
};

TEST_F(ContentBlockerTest, ScriptsGetTheirArgumentsAsJSON) {
  // Arguments become JSON in order, so the quote inside a"b comes out escaped.
  EXPECT_EQ(cb::ScriptWith("f(%@, %@)", {Value("a\"b"), Value(3)}), "f(\"a\\\"b\", 3)");
  // An argument with no %@ left is appended after the template; a %@ with no argument becomes
  // empty text.
  EXPECT_EQ(cb::ScriptWith("f(%@)", {Value(true), Value(1)}), "f(true)1");  // an extra one follows
  EXPECT_EQ(cb::ScriptWith("f(%@, %@)", {Value(1)}), "f(1, )");
}

TEST_F(ContentBlockerTest, OperationsRunInTheHiddenPageOneAtATimePerProfile) {
  // Each operation reads a counter the one before it wrote: run together they would read the same.
  std::vector<Result> results(3);
  for (auto& result : results) {
    // Each expression reads n and writes n + 1, so the answers 0, 1 and 2 show that each call ran
    // only after the one before it finished.
    cb::Call("", "local.get('n').then((v) => local.set({n: (v.n || 0) + 1}).then(() => v.n || 0))", into(result));
  }
  idle();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].runs, 1);
    EXPECT_EQ(results[i].value, Value(i)) << (results[i].error ? *results[i].error : "");
  }
  // JSON null and an undefined result are both null; a thrown error is the error text.
  EXPECT_TRUE(call("", "undefined").value.isNull());
  EXPECT_EQ(call("", "Promise.reject(new Error('nope'))").error, "nope");
  ASSERT_TRUE(cb::Pages().count(""));
  // The page stays for 30 s after the queue ran empty, and is closed after that.
  auto page = cb::Pages()[""];
  // 20 s idle, then a call: the same page serves it, and the 30 s idle period starts again once
  // its queue is empty.
  advance(20s);
  call("", "1");
  EXPECT_EQ(cb::Pages()[""], page);
  // 31 s after that last call is past the 30 s period, so the page is closed, dropped from Pages
  // and dead.
  advance(31s);
  EXPECT_FALSE(cb::Pages().count(""));
  EXPECT_TRUE(page->dead());
}

TEST_F(ContentBlockerTest, BeforeTheEngineStartedEveryOperationIsUnavailable) {
  // With the engine not running, every queued call fails with "unavailable" and the state's stats
  // show the same error.
  VeltoLaunchSequence::shared().setEngineRunning(false);
  Result first, second;
  cb::Call("", "1", into(first));
  cb::Call("", "2", into(second));
  idle();
  EXPECT_EQ(first.error, "unavailable");
  EXPECT_EQ(second.error, "unavailable");
  EXPECT_EQ(state()["stats"]["error"], Value("unavailable"));
  VeltoLaunchSequence::shared().setEngineRunning(true);
  EXPECT_EQ(call("", "2").value, Value(2));
}

TEST_F(ContentBlockerTest, APageThatLeavesTheExtensionIsReplacedAndTheCallRetried) {
  call("", "1");
  auto first = cb::Pages()[""];
  Result result;
  cb::Call("", "trusted().then((t) => t.whitelist.length)", into(result));
  // Leaving the extension's address kills the page; the call stays unanswered until the retry 250
  // ms later runs it in a new page.
  first->tab()->navigate("https://elsewhere.example/");
  idle();
  EXPECT_EQ(result.runs, 0);
  EXPECT_TRUE(first->dead());
  advance(250ms);
  EXPECT_EQ(result.runs, 1);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.value, Value(2));
  EXPECT_NE(cb::Pages()[""], first);
}

TEST_F(ContentBlockerTest, RetriesStopAfterFortyAttempts) {
  int opened = 0;
  // Every fresh page goes elsewhere as soon as it loaded.
  engine::testing::onHiddenTabLoaded([&](engine::HiddenTab& tab) {
    ++opened;
    tab.navigate("https://elsewhere.example/");
  });
  velto::log::Capture log;
  Result result;
  cb::Call("", "1", into(result));
  advance(9s);
  EXPECT_EQ(result.runs, 0);
  advance(2s);  // 40 retries 250 ms apart: 10 s
  engine::testing::onHiddenTabLoaded(nullptr);
  EXPECT_EQ(result.runs, 1);
  EXPECT_EQ(result.error, "not the extension page: https://elsewhere.example/");
  // 41 tabs: one for the first attempt and one for each of the 40 retries; the failure is logged
  // with the profile's name in quotes.
  EXPECT_EQ(opened, 41);  // the first attempt and 40 retries
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[blocker] profile \"\": not the extension page: https://elsewhere.example/"),
            lines.end());
}

TEST_F(ContentBlockerTest, TheWatchdogEndsAHungCallAndTheDeadlineCountsFromQueueing) {
  call("", "1");
  // Answers from this page now arrive after 30 s, longer than any limit below.
  cb::Pages()[""]->tab()->answerDelay = 30s;  // the renderer hangs
  Result hung, behind;
  cb::Call("", "1", into(hung));
  cb::Call("", "trusted()", into(behind));
  idle();
  // The hung call's watchdog is the 20 s left of its deadline plus 2 s, so at 21 s it is still
  // open and at 22 s it ends.
  advance(21s);
  EXPECT_EQ(hung.runs, 0);
  advance(1s);  // 20 s left at the first attempt, plus 2 s
  EXPECT_EQ(hung.runs, 1);
  EXPECT_EQ(hung.error, "the call timed out");
  // The one behind it used up its 20 s waiting: it times out at its first attempt, no retry.
  EXPECT_EQ(behind.runs, 1);
  EXPECT_EQ(behind.error, "the call: timed out");
  // Both completions have already run once; the answer that arrives at 30 s must not run them
  // again.
  advance(10s);  // the hung page's late answer changes nothing
  EXPECT_EQ(hung.runs, 1);
  EXPECT_EQ(behind.runs, 1);
}

TEST_F(ContentBlockerTest, TheTestFlagFailsTheNextOperationsFirstMessageOnce) {
  VeltoContentBlocker::devFailNextMessage();
  // The flag survives the "null" probe, fails only the first message of the next operation, and is
  // cleared by that failure.
  EXPECT_TRUE(call("", "null").value.isNull());  // the readiness probe doesn't take the flag
  EXPECT_EQ(call("", "trusted()").error, "getWhitelist: failed (dev)");
  EXPECT_FALSE(call("", "trusted()").error);
}

TEST_F(ContentBlockerTest, BlockingUserFiltersAndHiddenElementsOutliveARestart) {
  std::vector<Value> changes;
  auto token = foundation::NotificationCenter::defaultCenter().addObserver(
      VeltoContentBlocker::kDidChangeNotification, nullptr,
      [&](const foundation::Notification& n) { changes.push_back(n.userInfo); });
  EXPECT_EQ(state()["enabled"], Value(true));
  EXPECT_EQ(state()["version"], Value("1.61.0"));
  // Each change posts a notification; the host is stored lowercase, so News.Example arrives as
  // news.example.
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::setEnabled(false, d); }));
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::setAllowed(true, "News.Example", d); }));
  // The same rule given twice, then again in a second call, is stored as a single line.
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::hideElements({"example.com##.ad", "example.com##.ad"}, "", d); }));
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::hideElements({"example.com##.ad"}, "", d); }));
  foundation::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_NE(std::find(changes.begin(), changes.end(), Value::object({{"enabled", false}})), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), Value::object({{"host", "news.example"}, {"allowed", true}})),
            changes.end());

  // A new engine and a fresh blocker on the same data folder.
  engine::testing::reset();
  cb::testing::reset();
  startEngine();
  velto_host::LoadContentBlocker("");
  idle();
  advance(2s);
  auto after = state();
  EXPECT_EQ(after["enabled"], Value(false));
  EXPECT_EQ(after["allowedHosts"], Value::array({Value("news.example")}));
  EXPECT_EQ(userFilters()["content"], Value("example.com##.ad"));  // one line, not two
  Result hidden;
  VeltoContentBlocker::hiddenElementsInProfile("", into(hidden));
  idle();
  EXPECT_EQ(hidden.value, Value::array({Value("example.com##.ad")}));
  // Restoring the hidden rule takes it out of the user filters, which end up empty.
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::restoreElements({"example.com##.ad"}, "", d); }));
  EXPECT_EQ(userFilters()["content"], Value(""));
}

TEST_F(ContentBlockerTest, OnlyPlainHidingRulesAreSaved) {
  // Each of these is refused: a script rule, a procedural one, a comment, 1100 characters, a style
  // block, an uppercase host and an embedded line break.
  const std::string refused[] = {"example.com##+js(alert)", "example.com##^script", "example.com##.a /* x */",
                                 "example.com##" + std::string(1100, 'a'), "example.com##a{color:red}",
                                 "Example.com##.a", "example.com##.a\n##b"};
  for (const auto& rule : refused) {
    EXPECT_EQ(done([&](auto d) { VeltoContentBlocker::hideElements({rule}, "", d); }), "not a hiding rule") << rule;
  }
  // A private window's name is refused with its own message, and nothing reaches the personal user
  // filters.
  EXPECT_EQ(done([](auto d) { VeltoContentBlocker::hideElements({"a.com##.x"}, "incognito@Work", d); }),
            "a private window keeps its hidden elements for the session");
  EXPECT_EQ(userFilters()["content"], Value(""));
}

TEST_F(ContentBlockerTest, OtherProfilesFollowThePersonalSettings) {
  load("Work");
  idle();
  ASSERT_EQ(call("Work", "trusted().then((t) => t.whitelist.includes(offDirective))").value, Value(false));
  // Switching the personal profile off reaches Work as the off directive in Work's trusted list.
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::setEnabled(false, d); }));
  EXPECT_EQ(call("Work", "trusted().then((t) => t.whitelist.includes(offDirective))").value, Value(true));
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::setList("plowe-0", true, d); }));
  // Work sees the newly selected list only after 5 s of advanced time.
  advance(5s);
  EXPECT_EQ(call("Work", "lists().then((l) => selected(l).includes('plowe-0'))").value, Value(true));
  // Hidden elements stay in their own profile.
  EXPECT_FALSE(done([](auto d) { VeltoContentBlocker::hideElements({"a.com##.x"}, "Work", d); }));
  EXPECT_EQ(userFilters()["content"], Value(""));
}

// Settings an earlier installation of the rule-set variant left in the personal profile.
class LiteMoveTest : public ContentBlockerTest {
 protected:
  // Writing the variant's storage folder before the profile loads makes LiteSettingsPending true,
  // so the move runs during setup.
  void prepareProfile(const std::string& path) override {
    std::string storage = path + "/Local Extension Settings/bnjeokpoejhioagiokhkhmdogkhbnbki";
    std::filesystem::create_directories(storage);
    std::ofstream(storage + "/storage.json") << velto::JSONText(Value::object({{"storage", lite_}}));
  }
  velto::log::Capture log_;  // made before the fixture starts the engine, so it hears the move
  // Traced through the move: "all-urls" turns blocking off, and only news.example becomes a
  // trusted host, because "bad host!" fails the pattern and 7 isn't a string. urlhaus-full is a
  // default that isn't enabled, so urlhaus-1 is dropped; pgl is enabled but isn't a default, so
  // plowe-0 is added; ublock-filters is both, so it stays as it was.
  Value lite_ = velto::parseJSON(R"({
    "filteringModeDetails": {"none": ["all-urls", "news.example", "bad host!", 7]},
    "rulesetConfig": {"enabledRulesets": ["ublock-filters", "pgl"]},
    "defaultRulesetIds": ["ublock-filters", "urlhaus-full"]})").value();
};

TEST_F(LiteMoveTest, TheirSitesListsAndOffSwitchMoveOnceBeforeThePersonalProfileSettles) {
  auto profile = engine_->defaultProfile();
  // "ready" shows that the navigation hold on the personal profile was released after the move;
  // compare the empty state when nothing was pending.
  EXPECT_EQ(engine::navigationHoldState(profile), "ready");
  std::ifstream marker(profile->path() + "/uBlock Origin Lite settings moved");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(marker)), {}), R"(moved ({"off":true,"hosts":1,"lists":5}))");
  auto lines = log_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"([blocker] uBlock Origin Lite's settings: moved ({"off":true,"hosts":1,"lists":5}))"),
            lines.end());
  EXPECT_EQ(call("", "trusted().then((t) => [t.whitelist.includes(offDirective), t.whitelist.includes('news.example'),"
                     " t.whitelist.includes('bad host!')])").value,
            Value::array({Value(true), Value(true), Value(false)}));
  // The automatic update setting is false because the variant had filtering off everywhere.
  EXPECT_EQ(call("", "lists().then((l) => [selected(l).includes('plowe-0'), selected(l).includes('urlhaus-1'), "
                     "l.autoUpdate])").value,
            Value::array({Value(true), Value(false), Value(false)}));
  // The reader went again, page and extension.
  EXPECT_FALSE(engine::componentExtensionLoaded(profile, "bnjeokpoejhioagiokhkhmdogkhbnbki"));
  EXPECT_FALSE(cb::Pages().count("lite:"));
}

class LiteUnknownShapeTest : public LiteMoveTest {
 protected:
  void prepareProfile(const std::string& path) override {
    // A string where an object belongs fails KnownShape, so nothing is applied.
    lite_ = Value::object({{"filteringModeDetails", Value("all")}});
    LiteMoveTest::prepareProfile(path);
  }
};

TEST_F(LiteUnknownShapeTest, SettingsOfAnUnknownShapeStayForTheNextLaunch) {
  auto profile = engine_->defaultProfile();
  // The hold is released even though the move failed, and no marker is written, so the settings
  // stay pending for the next launch.
  EXPECT_EQ(engine::navigationHoldState(profile), "ready");  // released all the same
  EXPECT_FALSE(std::filesystem::exists(profile->path() + "/uBlock Origin Lite settings moved"));
  auto lines = log_.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("[blocker] uBlock Origin Lite's settings aren't in a shape we know (");
  })) << lines.size();
  EXPECT_EQ(call("", "trusted().then((t) => t.whitelist.includes(offDirective))").value, Value(false));
}

TEST_F(ContentBlockerTest, WithoutOldSettingsThePersonalProfileIsNeverHeld) {
  // No storage folder for the variant means nothing is pending, so the profile is never held and
  // its state stays empty.
  EXPECT_EQ(engine::navigationHoldState(engine_->defaultProfile()), "");
}

}  // namespace
