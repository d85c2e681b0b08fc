/*
 * Drives a VeltoWebView attached to engine test tabs and checks the events it sends its delegate:
 * navigation reports batched per run-loop turn, masked debug addresses, blank titles while
 * loading, crash recovery, throttled progress, coalesced blocked-request counts, dropped load
 * echoes, skipped repeat downloads and status offsets. The NavigationTest fixture gives each test
 * a 400x300 view, a registered profile, a cleared navigation-download record and an EventLog
 * delegate. attach() gives the view a committed, loaded tab and then empties the log, so each test
 * sees only what it caused. Time moves only through advance() on the main run loop and the base
 * fixture's idle(), which ends the current turn and lets queued reports go out.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "host/navigation_downloads.h"
#include "host/page_view/velto_web_view.h"
#include "host/page_view/web_view_helpers.h"
#include "host/profiles.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_page_testing.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

// Keeps every delegate event with its payload in arrival order, so a test can check both the
// sequence and the content.
struct EventLog : VeltoWebViewDelegate {
  std::vector<std::pair<std::string, Value>> events;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    events.emplace_back(event, payload);
  }
  // Event names only, in arrival order, for exact sequence checks such as navigation, security,
  // navigation.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.first);
    return out;
  }
  // Payloads of one event kind, oldest first; empty when none of that kind arrived.
  std::vector<Value> of(const std::string& name) const {
    std::vector<Value> out;
    for (const auto& e : events)
      if (e.first == name) out.push_back(e.second);
    return out;
  }
};

class NavigationTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // Reset in both SetUp and TearDown so that a download recorded by one test cannot make a later
    // test's load be skipped.
    velto_host::testing::ResetNavigationDownloads();
    // Registers profile_ under the empty name; TearDown unregisters it by passing nullptr.
    velto_host::RememberProfile("", profile_);
    view_ = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    log_ = std::make_shared<EventLog>();
    view_->setDelegate(log_);
  }
  void TearDown() override {
    view_.reset();
    velto_host::RememberProfile("", nullptr);
    velto_host::testing::ResetNavigationDownloads();
    DriveTest::TearDown();
  }
  // An empty url skips the commit but still finishes the load. Clearing the log after idle()
  // discards the report caused by attaching, so later counts start at zero.
  engine::TabRef attach(const std::string& url = "https://a.test/") {
    engine::TabRef tab = window_->openTab({}, profile_, true);
    if (!url.empty()) engine::testing::commitNavigation(tab, url);
    engine::testing::finishLoad(tab);
    view_->attachTab(tab);
    idle();
    log_->events.clear();
    return tab;
  }
  // Moves the main run loop's clock forward so that delayed sends falling due within `by` run; the
  // throttling and coalescing tests depend on this.
  static void advance(std::chrono::nanoseconds by) { foundation::RunLoop::main().advance(by); }
  // Most recent "navigation" payload, or a default Value when none has been logged yet.
  Value lastNavigation() const {
    auto all = log_->of("navigation");
    return all.empty() ? Value() : all.back();
  }

  std::shared_ptr<VeltoWebView> view_;
  std::shared_ptr<EventLog> log_;
};

TEST_F(NavigationTest, ChangesInOneTurnGiveOneReportAndAnUnchangedReportNone) {
  engine::TabRef tab = attach();
  engine::testing::setTitle(tab, "A");
  engine::testing::setThemeColor(tab, "#102030");
  // Title and theme changes are held until the turn ends; idle() then turns both into a single
  // report.
  EXPECT_TRUE(log_->events.empty());  // nothing before the turn ends
  idle();
  ASSERT_EQ(log_->names(), (std::vector<std::string>{"navigation"}));
  log_->events.clear();
  // A commit tells its security state at once: the report queued so far goes ahead of it, and
  // what the rest of the turn changes leaves in one more report.
  engine::testing::commitNavigation(tab, "https://b.test/page");  // URL, loading, state, document
  engine::testing::setTitle(tab, "B");
  idle();
  ASSERT_EQ(log_->names(), (std::vector<std::string>{"navigation", "security", "navigation"}));
  Value report = lastNavigation();
  // committedAt is copied from the report itself because it is a time; the next check only
  // requires it to be positive. canGoBack is true because a.test was committed first, and
  // isLoading stays true because no finishLoad followed the commit.
  EXPECT_EQ(velto::JSONText(report),
            velto::JSONText(Value::Object{{"url", "https://b.test/page"},
                                          {"title", "B"},
                                          {"canGoBack", true},
                                          {"canGoForward", false},
                                          {"isLoading", true},
                                          {"themeColor", "#102030"},
                                          {"themeColorSource", "meta"},
                                          {"initialDocumentAccessed", false},
                                          {"committedInitial", false},
                                          {"committedAt", report["committedAt"]}}));
  EXPECT_GT(report["committedAt"].asDouble(), 0);

  // A change that leaves the report as it was sends nothing; the page script's theme wins.
  view_->queueNavigation();
  idle();
  EXPECT_EQ(log_->events.size(), 3u);
  // Writing a page-script theme into reports() and queueing a report overrides the meta colour
  // #102030 with #ffffff and source "page".
  view_->reports().theme = "#ffffff";
  view_->reports().themeSource = "page";
  view_->queueNavigation();
  idle();
  EXPECT_EQ(lastNavigation()["themeColor"], Value("#ffffff"));
  EXPECT_EQ(lastNavigation()["themeColorSource"], Value("page"));
  // A new document forgets the page's theme.
  engine::testing::commitNavigation(tab, "https://c.test/");
  idle();
  EXPECT_EQ(lastNavigation()["themeColorSource"], Value("meta"));
}

TEST_F(NavigationTest, DebugAddressesNeverReachTheUI) {
  struct Case {
    const char* url;
    const char* reported;
  };
  for (const Case& c : {Case{"chrome://crash/", "https://a.test/"}, Case{"VELTO://Kill", "https://a.test/"},
                        Case{"velto://gpuhang/x", "https://a.test/"}, Case{"https://crash/", "https://crash/"},
                        Case{"chrome://settings/", "chrome://settings/"}}) {
    SCOPED_TRACE(c.url);
    engine::TabRef tab = attach();
    engine::testing::commitNavigation(tab, c.url);
    idle();
    EXPECT_EQ(lastNavigation()["url"], Value(c.reported));
    // Closing the browser lets the same view take a new tab from attach in the next round.
    view_->closeBrowser();
  }
  // A view that never reported an address reports none for a debug one.
  auto fresh = VeltoWebView::make();
  fresh->setDelegate(log_);
  engine::TabRef tab = window_->openTab({}, profile_, true);
  // The commit comes before attachTab, so the first address this view ever sees is a debug one.
  engine::testing::commitNavigation(tab, "chrome://kill/");
  fresh->attachTab(tab);
  idle();
  EXPECT_EQ(lastNavigation()["url"], Value(""));
}

TEST_F(NavigationTest, ALoadingPageWhoseTitleSpellsItsAddressReportsNoTitle) {
  struct Case {
    const char* url;
    const char* title;
    bool blank;
  };
  for (const Case& c : {Case{"https://www.Example.com/", "example.com", true},
                        Case{"http://a.test/my%20page", "a.test/my page", true},
                        Case{"https://a.test/?q=1", "a.test/?q=1", true},
                        Case{"https://a.test/x/", "a.test/x", false},  // only the root's "/" goes
                        Case{"ftp://a.test/", "a.test", false},
                        Case{"https://a.test/", "A test", false}}) {
    SCOPED_TRACE(c.url);
    engine::TabRef tab = attach();
    engine::testing::commitNavigation(tab, c.url, {c.title});
    idle();
    EXPECT_EQ(lastNavigation()["title"], Value(c.blank ? "" : c.title));
    // Once the load finishes, the real title is reported in every case.
    engine::testing::finishLoad(tab);
    idle();
    EXPECT_EQ(lastNavigation()["title"], Value(c.title));  // loaded: the real title
    view_->closeBrowser();
  }
}

TEST_F(NavigationTest, AfterACrashTheAddressGoesBlankOnceWhileLoadingAgain) {
  engine::TabRef tab = attach();
  // An empty reason is reported as "unknown", and the status 139 appears both as status and as
  // code.
  engine::testing::rendererGone(tab, "", 139);
  idle();
  ASSERT_TRUE(view_->reports().crashed);
  ASSERT_EQ(log_->of("crashed").size(), 1u);
  EXPECT_EQ(log_->of("crashed")[0], (Value::Object{{"status", 139}, {"reason", "unknown"}, {"code", 139}}));
  // Reloading the same address after the crash first sends a report with an empty url, then one
  // with the address.
  view_->loadURL("https://a.test/", true);  // the same address again
  idle();
  // Loading starts with the blank report, then the real address.
  std::vector<std::string> urls;
  for (const Value& v : log_->of("navigation")) urls.push_back(v["url"].asString());
  ASSERT_GE(urls.size(), 2u);
  EXPECT_EQ(urls[urls.size() - 2], "");
  EXPECT_EQ(urls.back(), "https://a.test/");
  EXPECT_FALSE(view_->reports().crashed);
  engine::testing::commitNavigation(tab, "https://a.test/");
  idle();
  EXPECT_EQ(lastNavigation()["url"], Value("https://a.test/"));
  // The commit adds exactly one report, carrying the address; the blank report is not repeated.
  EXPECT_EQ(log_->of("navigation").size(), urls.size() + 1);  // blanked once only
}

TEST_F(NavigationTest, ProgressIsThrottledBetweenATenthAndTheEnd) {
  engine::TabRef tab = attach();
  engine::testing::commitNavigation(tab, "https://b.test/");
  engine::testing::setProgress(tab, 0.3);  // the first: at once
  advance(30ms);
  engine::testing::setProgress(tab, 0.5);  // 30 ms later: waits 70 ms
  engine::testing::setProgress(tab, 0.6);  // already waiting
  auto progress = [&] {
    std::vector<double> out;
    for (const Value& v : log_->of("progress")) out.push_back(v["progress"].asDouble());
    return out;
  };
  EXPECT_EQ(progress(), (std::vector<double>{0.3}));
  // The clock is now at 90 ms, still short of the send due at 100 ms.
  advance(60ms);
  EXPECT_EQ(progress(), (std::vector<double>{0.3}));
  engine::testing::setProgress(tab, 0.7);
  advance(10ms);
  EXPECT_EQ(progress(), (std::vector<double>{0.3, 0.7}));  // the value current when it is sent
  engine::testing::setProgress(tab, 0.05);                  // at most a tenth: at once
  engine::testing::setProgress(tab, 0.05);                  // repeated: nothing
  engine::testing::finishLoad(tab);                         // 1: at once
  EXPECT_EQ(progress(), (std::vector<double>{0.3, 0.7, 0.05, 1.0}));
}

TEST_F(NavigationTest, FaviconsAreSentOncePerAddressAndAgainAfterANewDocument) {
  engine::TabRef tab = attach();
  engine::testing::setFavicon(tab, "https://a.test/icon.png");
  auto icons = log_->of("favicon");
  ASSERT_EQ(icons.size(), 1u);
  // The payload carries the current icon and the list of all of the page's icons.
  EXPECT_EQ(velto::JSONText(icons[0]), R"({"url":"https://a.test/icon.png","urls":["https://a.test/icon.png"]})");
  // Delivering the engine's favicon notice again for the same address and icon adds no event.
  view_->send(engine::tabsel::tabDidChangeFavicon, tab);  // the same icon again
  EXPECT_EQ(log_->of("favicon").size(), 1u);
  // A new commit resets the memory, so the unchanged icon is sent once more.
  engine::testing::commitNavigation(tab, "https://a.test/2");
  view_->send(engine::tabsel::tabDidChangeFavicon, tab);
  EXPECT_EQ(log_->of("favicon").size(), 2u);
}

TEST_F(NavigationTest, BlockedRequestsAreCoalescedAndALoadStartDropsThePendingReport) {
  engine::TabRef tab = attach();
  // Five batches of 1 to 5 requests, 20 ms apart, add up to 15. After 100 quiet ms a single report
  // carries the total and the last batch's url.
  for (int i = 1; i <= 5; ++i) {
    engine::testing::blockRequests(tab, i, "https://ads.test/" + std::to_string(i));
    advance(20ms);
  }
  advance(100ms);
  auto blocked = log_->of("contentBlocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(velto::JSONText(blocked[0]), R"({"count":15,"url":"https://ads.test/5"})");

  // A load starting before the report is due drops it and tells the count went back to 0.
  engine::testing::blockRequests(tab, 2, "https://ads.test/6");
  advance(50ms);
  // The two requests still waiting from ads.test/6 are dropped by the load, which reports count 0
  // with an empty url in place of 2.
  view_->loadURL("https://b.test/", true);
  advance(200ms);
  blocked = log_->of("contentBlocked");
  ASSERT_EQ(blocked.size(), 2u);
  EXPECT_EQ(velto::JSONText(blocked[1]), R"({"count":0,"url":""})");

  // Another tab's news does not count; a load with nothing blocked tells nothing.
  engine::TabRef other = window_->openTab({}, profile_, true);
  // A notice for another tab is ignored. The load after stop has nothing pending, so the count of
  // reports stays at 2.
  view_->send(engine::tabsel::didBlockRequests, other, int32_t{4}, std::string("https://x.test/"));
  tab->stop();
  view_->loadURL("https://c.test/", true);
  advance(200ms);
  EXPECT_EQ(log_->of("contentBlocked").size(), 2u);
}

TEST_F(NavigationTest, EchoesOfTheCreatingAndTransferredAddressesAreDropped) {
  appkit::WindowRef window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  view_->setInitialURL("https://a.test/");
  // Adding the view to a window creates its tab and loads the initial URL, which is the one
  // loadURL call counted first.
  window->contentView()->addSubview(view_);
  engine::TabRef tab = view_->tab();
  ASSERT_TRUE(tab);
  // Counts the calls recorded on the tab that begin with "loadURL ".
  auto loads = [&] {
    size_t n = 0;
    for (const auto& call : engine::testing::tabCalls(tab))
      if (call.rfind("loadURL ", 0) == 0) ++n;
    return n;
  };
  EXPECT_EQ(loads(), 1u);
  advance(1900ms);
  view_->loadURL("https://a.test/", false);  // the UI's echo, 1.9 s on
  EXPECT_EQ(loads(), 1u);
  // The first echo was consumed, so the identical request now loads.
  view_->loadURL("https://a.test/", false);  // the field was taken: a real load now
  EXPECT_EQ(loads(), 2u);

  // Setting creatingURL and creatingAt by hand restarts the echo window. Since 1.9 s was dropped
  // and 2.1 s loads, the window ends somewhere between the two.
  view_->life().creatingURL = "https://a.test/";
  view_->life().creatingAt = appkit::CACurrentMediaTime();
  advance(2100ms);
  view_->loadURL("https://a.test/", false);  // 2.1 s on: loads
  EXPECT_EQ(loads(), 3u);

  view_->life().transferredURL = "https://t.test/page#top";
  // The first load of page#other is dropped although only the fragment differs from page#top; the
  // second one loads.
  view_->loadURL("https://t.test/page#other", false);
  EXPECT_EQ(loads(), 3u);
  view_->loadURL("https://t.test/page#other", false);
  EXPECT_EQ(loads(), 4u);
  // An empty address loads nothing, even when the user asked for it.
  view_->loadURL("", true);
  EXPECT_EQ(loads(), 4u);
  view_->removeFromSuperview();
}

TEST_F(NavigationTest, ALoadWithoutATabWaitsForOne) {
  view_->loadURL("https://later.test/", true);
  EXPECT_EQ(view_->life().pendingURL, "https://later.test/");
  appkit::WindowRef window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  view_->setInitialURL("https://initial.test/");
  window->contentView()->addSubview(view_);
  ASSERT_TRUE(view_->tab());
  // The pending load replaces the initial URL when the tab is created, and pendingURL is then
  // cleared.
  EXPECT_EQ(view_->tab()->pendingURL(), "https://later.test/");  // the UI's load wins
  EXPECT_FALSE(view_->life().pendingURL);
  view_->removeFromSuperview();
}

TEST_F(NavigationTest, ARestoredTabDoesNotDownloadAgainWhatDownloadedWithinAWeek) {
  engine::TabRef tab = attach();
  // The user asked for /get, which redirected to /file.zip and became a download.
  view_->loadURL("https://a.test/get", true);
  engine::testing::navigationBecameDownload(tab, "https://a.test/file.zip");
  auto downloads = log_->of("downloadNavigation");
  ASSERT_EQ(downloads.size(), 1u);
  // committedUrl is the page still committed, a.test/, not the download's address.
  EXPECT_EQ(velto::JSONText(downloads[0]),
            R"({"url":"https://a.test/file.zip","committedUrl":"https://a.test/","skipped":false})");
  EXPECT_TRUE(velto_host::WasNavigationDownload("https://a.test/get", ""));

  struct Case {
    const char* name;
    std::chrono::hours after;
    bool userInitiated;
    bool skipped;
  };
  // advanceTime adds up from case to case: 6 days, then 0, then 2 more, for 8 days in all. A load
  // the user did not ask for within the week is skipped, a load by the user is not, and after 8
  // days the load goes ahead.
  for (const Case& c : {Case{"6 days on", 24h * 6, false, true}, Case{"by the user", 0h, true, false},
                        Case{"8 days on", 24h * 2, false, false}}) {
    SCOPED_TRACE(c.name);
    foundation::Clock::advanceTime(c.after);
    auto restored = VeltoWebView::make();
    auto heard = std::make_shared<EventLog>();
    restored->setDelegate(heard);
    engine::TabRef other = window_->openTab({}, profile_, true);
    restored->attachTab(other);
    restored->loadURL("https://a.test/file.zip", c.userInitiated);
    idle();
    // A skipped load leaves the tab with no pending address.
    EXPECT_EQ(other->pendingURL().empty(), c.skipped);
    auto reports = heard->of("downloadNavigation");
    ASSERT_EQ(reports.size(), c.skipped ? 1u : 0u);
    if (c.skipped) EXPECT_EQ(velto::JSONText(reports[0]), R"({"url":"https://a.test/file.zip","committedUrl":"","skipped":true})");
    // A repeat is never skipped.
    restored->loadURL("https://a.test/file.zip", false);
    EXPECT_EQ(other->pendingURL(), "https://a.test/file.zip");
  }
}

TEST_F(NavigationTest, TheEnginesRequestsAndFailuresReachTheUIAsTheySay) {
  engine::TabRef tab = attach();
  // An app URL request with a user gesture reaches the UI as openWindow with disposition
  // "current".
  engine::testing::requestAppURL(tab, "https://open.test/", true);
  engine::testing::failLoad(tab, "https://bad.test/", -105, "NAME_NOT_RESOLVED");
  engine::testing::blockPopup(tab, Value::Object{{"url", "https://pop.test/"}, {"id", 3}});
  ASSERT_EQ(log_->names(), (std::vector<std::string>{"openWindow", "loadError", "popupBlocked"}));
  EXPECT_EQ(velto::JSONText(log_->events[0].second), R"({"url":"https://open.test/","disposition":"current","userGesture":true})");
  EXPECT_EQ(velto::JSONText(log_->events[1].second), R"({"url":"https://bad.test/","code":-105,"text":"NAME_NOT_RESOLVED"})");
  EXPECT_EQ(velto::JSONText(log_->events[2].second), R"({"url":"https://pop.test/","id":3})");

  // Commands reach the tab; without a tab they do nothing.
  view_->goToHistoryOffset(-1);
  view_->openBlockedPopup("https://pop.test/", true);
  view_->stopLoading();
  // The last three calls recorded on the tab show the commands in order, with the popup's flag
  // written as 1.
  auto calls = engine::testing::tabCalls(tab);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"goToOffset -1", "openBlockedPopup https://pop.test/ 1", "stop"}));
  // After closeBrowser the view has no tab, so the calls that follow add no events.
  view_->closeBrowser();
  view_->goBack();
  view_->reload();
  view_->emitNavigation();
  EXPECT_EQ(log_->events.size(), 3u);
}

TEST_F(NavigationTest, StatusTellsHowFarThePointerIsFromTheBottom) {
  appkit::WindowRef window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  window->makeKeyAndOrderFront(nullptr);
  engine::TabRef tab = attach();
  window->contentView()->addSubview(view_);
  // The view covers the 400x300 window from the origin, so a pointer 50 points above the bottom
  // gives fromBottom 50.0.
  appkit::testing::movePointer(window, {100, 50});  // window points: 50 above the bottom
  idle();
  engine::testing::setStatusText(tab, "https://link.test/");
  // Status text that is empty, or text shown while the pointer is outside the view (x 500 is past
  // its width of 400), is sent without fromBottom.
  engine::testing::setStatusText(tab, "");
  appkit::testing::movePointer(window, {500, 50});  // outside the view
  idle();
  engine::testing::setStatusText(tab, "https://link.test/");
  auto status = log_->of("status");
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(velto::JSONText(status[0]), R"({"text":"https://link.test/","fromBottom":50.0})");
  EXPECT_EQ(velto::JSONText(status[1]), R"({"text":""})");
  EXPECT_EQ(velto::JSONText(status[2]), R"({"text":"https://link.test/"})");
  view_->removeFromSuperview();
}

}  // namespace

namespace {

TEST_F(NavigationTest, CommitReportsConfirmTheCurrentPageOfTheHistory) {
  engine::TabRef tab = attach();
  // setReportsCommits is static, so the test turns it back off at the end to keep committedUrl and
  // httpStatus out of other tests.
  VeltoWebView::setReportsCommits(true);
  // The commit carries title B and status 404, which comes back as httpStatus.
  engine::testing::commitNavigation(tab, "https://b.test/", {"B", 404});
  idle();
  EXPECT_EQ(lastNavigation()["committedUrl"], Value("https://b.test/"));
  EXPECT_EQ(lastNavigation()["httpStatus"], Value(int64_t{404}));
  // Back to the first page: it is the current entry now.
  view_->goBack();
  idle();
  EXPECT_EQ(lastNavigation()["url"], Value("https://a.test/"));
  EXPECT_EQ(lastNavigation()["committedUrl"], Value("https://a.test/"));
  // A load under way has not committed: the last confirmed address stays.
  view_->loadURL("https://c.test/", true);
  // The load has not committed yet, so committedUrl stays at the last confirmed page.
  idle();
  EXPECT_EQ(lastNavigation()["committedUrl"], Value("https://a.test/"));
  VeltoWebView::setReportsCommits(false);
}

}  // namespace

namespace {

TEST_F(NavigationTest, ADetachedViewKeepsItsLastReportSoAnEqualTabIsNoNews) {
  engine::TabRef tab = attach();
  engine::testing::setTitle(tab, "Same");
  idle();
  ASSERT_EQ(log_->of("navigation").size(), 1u);
  view_->closeBrowser();
  engine::TabRef again = window_->openTab({}, profile_, true);
  engine::testing::commitNavigation(again, "https://a.test/", {"Same"});
  engine::testing::finishLoad(again);
  // After closeBrowser the view keeps its last report. A new tab with the same address and title
  // therefore adds no navigation event, and only the title change that follows does.
  view_->attachTab(again);
  idle();
  EXPECT_EQ(log_->of("navigation").size(), 1u);
  engine::testing::setTitle(again, "Other");
  idle();
  EXPECT_EQ(lastNavigation()["title"], Value("Other"));
}

}  // namespace
