/*
 * Tests VeltoWebView's command methods against a test tab through two outputs: the UI events the
 * view sends and the calls the tab records. SetUp attaches the view to a tab that has loaded a
 * mixed-case host with a port, then clears the event log, so each test sees only what it causes.
 * EventLog turns events into "name json" lines, and newCalls returns only the tab calls made since
 * it was last called. Timeouts are driven by moving the main run loop's clock with advance, and
 * replies come from the engine testing helpers.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_page_testing.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

struct EventLog : VeltoWebViewDelegate {
  std::vector<std::pair<std::string, Value>> events;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    // Navigation events are skipped so that attaching and committing pages do not clutter the
    // expected lines.
    if (event != "navigation") events.emplace_back(event, payload);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name + " " + velto::JSONText(payload));
    return out;
  }
};

class CommandsTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    view_ = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    log_ = std::make_shared<EventLog>();
    view_->setDelegate(log_);
    tab_ = window_->openTab({}, profile_, true);
    // The upper-case host and the port show up later as the lower-cased, port-free host in zoom
    // reports.
    engine::testing::commitNavigation(tab_, "https://Shop.Example.com:8443/cart");
    engine::testing::finishLoad(tab_);
    view_->attachTab(tab_);
    idle();
    log_->events.clear();
    (void)engine::testing::tabCalls(tab_);
  }
  void TearDown() override {
    view_.reset();
    tab_.reset();
    DriveTest::TearDown();
  }
  // The tab's calls since the last look.
  std::vector<std::string> newCalls() {
    auto all = engine::testing::tabCalls(tab_);
    // Returns the part of the cumulative call list past seen_, then moves seen_ to the end, so a
    // bare call just sets a new baseline.
    std::vector<std::string> out(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  static void advance(std::chrono::nanoseconds by) { foundation::RunLoop::main().advance(by); }

  std::shared_ptr<VeltoWebView> view_;
  std::shared_ptr<EventLog> log_;
  engine::TabRef tab_;
  size_t seen_ = 0;
};

TEST_F(CommandsTest, ZoomReportsRoundToHundredthsAndSayWhetherTheUserAskedForThem) {
  struct Case {
    double factor;
    const char* report;
  };
  for (const Case& c : {Case{1.0004, R"({"zoom":1.0,"host":"shop.example.com","isDefault":true,"pinchScale":1.0,"user":false})"},
                        Case{1.1, R"({"zoom":1.1,"host":"shop.example.com","isDefault":false,"pinchScale":1.0,"user":false})"},
                        Case{0.335, R"({"zoom":0.34,"host":"shop.example.com","isDefault":false,"pinchScale":1.0,"user":false})"}}) {
    SCOPED_TRACE(c.factor);
    log_->events.clear();
    // Setting the factor alone gives exactly one report, which comes from the engine's zoom
    // callback with user false.
    view_->setZoomFactor(c.factor);
    ASSERT_EQ(log_->events.size(), 1u);
    EXPECT_EQ(velto::JSONText(log_->events[0].second), c.report);
  }
  view_->reports().pinchScale = 2.5;
  view_->setZoomFactor(1.0);
  log_->events.clear();
  // Two reports are expected: the engine's change notice first, then the view's own report with
  // user true.
  view_->zoomStep(1);  // the engine tells its change, and the step is the user's
  EXPECT_EQ(log_->lines(),
            (std::vector<std::string>{
                R"(zoom {"zoom":1.1,"host":"shop.example.com","isDefault":false,"pinchScale":2.5,"user":false})",
                R"(zoom {"zoom":1.1,"host":"shop.example.com","isDefault":false,"pinchScale":2.5,"user":true})"}));
  // A step the engine refuses (already at its largest level) says nothing.
  view_->setZoomFactor(5.0);
  log_->events.clear();
  view_->zoomStep(1);
  EXPECT_TRUE(log_->events.empty());
  // An IPv6 host keeps its brackets and gives up its port, as every host the page view reports.
  engine::testing::commitNavigation(tab_, "http://[FE80::1]:8080/x");
  idle();
  view_->emitZoom();
  // The zoom is still 5.0 from before; only the host changed, and it is lower-cased with its
  // brackets kept.
  EXPECT_EQ(log_->lines().back(), R"(zoom {"zoom":5.0,"host":"[fe80::1]","isDefault":false,"pinchScale":2.5,"user":false})");
  // Without a tab: the default factor and no host.
  view_->closeBrowser();
  view_->emitZoom();
  // pinchScale stays at 2.5 after the tab goes because it lives in the view's reports, not in the
  // tab.
  EXPECT_EQ(log_->lines().back(), R"(zoom {"zoom":1.0,"host":"","isDefault":true,"pinchScale":2.5,"user":false})");
}

TEST_F(CommandsTest, TheViewsMuteHoldsWhenTheEngineUnmutesThePage) {
  view_->setMuted(true);
  engine::testing::setAudible(tab_, true);
  log_->events.clear();
  // This unmute triggers the audio callback, which sets the mute back before reporting.
  tab_->setMuted(false);  // the engine's own unmute
  EXPECT_TRUE(tab_->muted());
  ASSERT_FALSE(log_->events.empty());
  EXPECT_EQ(log_->lines().back(), R"(media {"playing":true,"muted":true})");
  // The flag outlives the tab and is applied to the next one.
  view_->closeBrowser();
  view_->emitMedia();
  // With no tab, playing drops to false while muted comes from the view's own flag.
  EXPECT_EQ(log_->lines().back(), R"(media {"playing":false,"muted":true})");
  engine::TabRef next = window_->openTab({}, profile_, true);
  view_->attachTab(next);
  EXPECT_TRUE(next->muted());
}

TEST_F(CommandsTest, PageCommandsAndDeveloperToolsPanelsGoToTheirEngineCommands) {
  struct Case {
    std::function<void(VeltoWebView&)> command;
    std::vector<std::string> calls;
  };
  for (const Case& c : std::vector<Case>{
           {[](VeltoWebView& v) { v.print(); }, {"executeChromeCommand 35003"}},
           {[](VeltoWebView& v) { v.runPageCommand("savePage"); }, {"executeChromeCommand 35004"}},
           {[](VeltoWebView& v) { v.runPageCommand("systemPrint"); }, {"executeChromeCommand 35007"}},
           {[](VeltoWebView& v) { v.runPageCommand("caretBrowsing"); }, {"executeChromeCommand 40260"}},
           {[](VeltoWebView& v) { v.runPageCommand("print"); }, {}},
           {[](VeltoWebView& v) { v.showDevTools(std::string("console")); }, {"executeChromeCommand 40005"}},
           {[](VeltoWebView& v) { v.showDevTools(std::string("inspect")); }, {"executeChromeCommand 40023"}},
           {[](VeltoWebView& v) { v.showDevTools(std::string("toggle")); }, {"executeChromeCommand 40237"}},
           {[](VeltoWebView& v) { v.showDevTools(std::string("network")); }, {"showDevToolsPanel network"}},
           {[](VeltoWebView& v) { v.showDevTools(std::string("elements")); }, {"showDevTools"}},
           {[](VeltoWebView& v) { v.showDevTools(std::nullopt); }, {"showDevTools"}},
           {[](VeltoWebView& v) { v.find("needle", false, true); }, {"find needle 0"}},
           {[](VeltoWebView& v) { v.stopFinding(true); }, {"stopFinding"}},
       }) {
    newCalls();
    c.command(*view_);
    EXPECT_EQ(newCalls(), c.calls);
  }
  // Without a tab nothing goes anywhere.
  engine::TabRef tab = tab_;
  view_->closeBrowser();
  newCalls();
  view_->showDevTools(std::string("console"));
  view_->print();
  EXPECT_TRUE(newCalls().empty());
}

TEST_F(CommandsTest, FindResultsReachTheUI) {
  // Both reports come from the view's current tab, so each becomes one find event in order.
  engine::testing::reportFindResults(tab_, 12, 3, false);
  engine::testing::reportFindResults(tab_, 12, 4, true);
  EXPECT_EQ(log_->lines(), (std::vector<std::string>{R"(find {"count":12,"active":3,"final":false})",
                                                     R"(find {"count":12,"active":4,"final":true})"}));
}

TEST_F(CommandsTest, ScriptMeantForTheRequestedPageNeverRunsInTheInitialDocument) {
  engine::TabRef fresh = window_->openTab({}, profile_, true);
  // Loading the first URL in a fresh tab puts the view in the awaits-first-document state.
  view_->attachTab(fresh);  // a new tab, loading its first page
  fresh->loadURL("https://first.test/", false);
  tab_ = fresh;
  newCalls();
  ASSERT_TRUE(view_->awaitsFirstDocument());
  std::optional<std::optional<std::string>> answer;
  view_->evaluate("1+1", [&](std::optional<std::string> r) { answer = r; });
  view_->executeJavaScript("boom()");
  ASSERT_TRUE(answer);
  // The answer is already set before any idle: evaluate answered nullopt synchronously and neither
  // script reached the tab.
  EXPECT_FALSE(*answer);
  EXPECT_TRUE(newCalls().empty());

  // Once a script touched the initial document, it is the page's.
  engine::testing::accessInitialDocument(fresh);
  EXPECT_FALSE(view_->awaitsFirstDocument());
  view_->executeJavaScript("ok()");
  answer.reset();
  view_->evaluate("2+2", [&](std::optional<std::string> r) { answer = r; });
  engine::testing::answerEvaluation(fresh, std::string("4"));
  idle();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "4");
  // executeJavaScript is recorded against the main frame, and evaluate goes out after it in call
  // order.
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"executeJavaScript main ok()", "evaluate 2+2"}));
}

TEST_F(CommandsTest, AHiddenPageIsThawedForScriptAndMediaUnlessTheUIKeepsItFrozen) {
  view_->setVisible(false);
  newCalls();
  view_->mediaCommand("pause", 0);
  // Hidden and not frozen by the UI, so setFrozen 0 comes before the frame call; an empty frame is
  // logged as "page".
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"setFrozen 0", R"(callFrame page media {"action":"pause","seconds":0.0})"}));
  view_->setFrozen(true);
  newCalls();
  view_->mediaCommand("play", 0);  // the UI keeps it frozen: no thaw; playing needs an activation
  // The activation goes to the empty frame name because nothing is playing yet.
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"grantUserActivationToFrame ",
                                                  R"(callFrame page media {"action":"play","seconds":0.0})"}));
  // The current player's frame gets the activation and the command.
  view_->setFrozen(false);
  view_->setVisible(true);
  // Once a player in frame f7 is noted, both the activation and the command target that frame.
  view_->noteNowPlaying("f7", Value::Object{{"state", "playing"}, {"title", "Song"}}, false);
  newCalls();
  view_->mediaCommand("toggle", 2.5);
  EXPECT_EQ(newCalls(), (std::vector<std::string>{"grantUserActivationToFrame f7",
                                                  R"(callFrame f7 media {"action":"toggle","seconds":2.5})"}));
}

TEST_F(CommandsTest, APictureOfThePageAnswersOnceWithinASecond) {
  appkit::WindowRef window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  window->contentView()->addSubview(view_);
  view_->setFrame(appkit::NSRect::make(10, 20, 200, 100));
  struct Case {
    double scale;
    int64_t quality;
  };
  // Checks the quality threshold on both sides of 0.5.
  for (const Case& c : {Case{0.49, 55}, Case{0.5, 75}}) {
    SCOPED_TRACE(c.scale);
    int calls = 0;
    std::optional<Value::Object> picture;
    view_->capturePicture(c.scale, [&](std::optional<Value::Object> p) {
      ++calls;
      picture = std::move(p);
    });
    Value params = engine::testing::pendingDevToolsParams(tab_, "Page.captureScreenshot");
    EXPECT_EQ(velto::JSONText(params),
              R"({"format":"jpeg","quality":)" + std::to_string(c.quality) + R"(,"optimizeForSpeed":true})");
    engine::testing::answerDevToolsCall(tab_, "Page.captureScreenshot", Value::Object{{"data", "/9j/4A=="}});
    idle();
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(picture);
    // The view sits at y 20 with height 100 in a 300-high window, so its frame comes out as y 180
    // (300 - 20 - 100), width and height unchanged.
    EXPECT_EQ(velto::JSONText(Value(*picture)), R"({"data":"/9j/4A==","frame":[10.0,180.0,200.0,100.0]})");
    // Once the timer has passed, it finds the completion already used and adds no second call.
    advance(1100ms);
    EXPECT_EQ(calls, 1);
  }
  // An engine that answers after 1.2 s is too late: the fallback answered nil, once.
  int calls = 0;
  std::optional<Value::Object> picture{Value::Object{}};
  view_->capturePicture(1, [&](std::optional<Value::Object> p) {
    ++calls;
    picture = std::move(p);
  });
  // At one second the fallback answers nil, and the engine's later reply is dropped.
  advance(1000ms);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(picture);
  advance(200ms);
  engine::testing::answerDevToolsCall(tab_, "Page.captureScreenshot", Value::Object{{"data", "late"}});
  idle();
  EXPECT_EQ(calls, 1);
  // A reply without data is no picture; a hidden view or one outside a window gives none at once.
  view_->capturePicture(1, [&](std::optional<Value::Object> p) { picture = std::move(p), ++calls; });
  // A numeric "data" is not a string, so the reply counts as no picture.
  engine::testing::answerDevToolsCall(tab_, "Page.captureScreenshot", Value::Object{{"data", 5}});
  idle();
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(picture);
  view_->setHidden(true);
  view_->capturePicture(1, [&](std::optional<Value::Object> p) { picture = std::move(p), ++calls; });
  // A hidden view answers at once, before any idle.
  EXPECT_EQ(calls, 3);
  view_->setHidden(false);
  view_->removeFromSuperview();
  view_->capturePicture(1, [&](std::optional<Value::Object> p) { picture = std::move(p), ++calls; });
  EXPECT_EQ(calls, 4);
  // The hidden and window-less requests never reached the engine, and every earlier request got
  // its answer, so nothing is left pending.
  EXPECT_TRUE(engine::testing::pendingDevToolsCalls(tab_).empty());
}

TEST_F(CommandsTest, TheHistoryListIsTheEnginesOrEmpty) {
  engine::testing::commitNavigation(tab_, "https://b.test/");
  Value::Array entries;
  view_->navigationEntries([&](Value::Array list) { entries = std::move(list); });
  // The first page from SetUp and the newly committed one make two entries, the newer one second.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["url"], Value("https://b.test/"));
  view_->closeBrowser();
  view_->navigationEntries([&](Value::Array list) { entries = std::move(list); });
  // With no tab the list is empty rather than left unanswered.
  EXPECT_TRUE(entries.empty());
}

}  // namespace
