/*
 * Tests for VeltoWebView's defaults, how its setters gate focus restores and standalone mode, the
 * order of the events it sends, its test hooks keyed by transfer key, when held tab events are
 * sent, and how properties reach a tab. They also test the velto_web_view helpers for reading
 * values, cutting text, comparing URLs and toggling drops. Fixture tests build a 400x300 view
 * whose delegate is an EventLog, so each emitted event becomes one "name json" line. attach()
 * opens a tab, attaches it, idles and clears the log, so a test counts only events caused after
 * that point.
 */
#include "host/page_view/velto_web_view.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "host/page_view/tab_registry.h"
#include "host/velto_events.h"
#include "host/page_view/web_view_helpers.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using velto::Value;

// Records each delegate event as one line: the event name, a space, then the payload's JSON text.
// Tests can then match both the order and the contents.
struct EventLog : VeltoWebViewDelegate {
  std::vector<std::string> lines;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    lines.push_back(event + " " + velto::JSONText(payload));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The name is the text before the first space, so "progress {\"value\":0.5}" yields
    // "progress". A line with no space gives npos, and substr then keeps the whole line.
    for (const auto& l : lines) out.push_back(l.substr(0, l.find(' ')));
    return out;
  }
};

class WebViewTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    view_ = VeltoWebView::make(appkit::NSRect::make(0, 0, 400, 300));
    log_ = std::make_shared<EventLog>();
    view_->setDelegate(log_);
  }
  void TearDown() override {
    // Releases the view before DriveTest::TearDown, so it gives up its tab while the fixture's
    // window and engine are still set up.
    view_.reset();
    DriveTest::TearDown();
  }
  // Idling lets the attach's queued work run before the log is cleared. Without the clear, events
  // from the attach itself would land in each test's counts.
  engine::TabRef attach(const std::string& url = "https://a.test/") {
    engine::TabRef tab = window_->openTab(url, profile_, true);
    view_->attachTab(tab);
    idle();
    log_->lines.clear();
    return tab;
  }
  std::shared_ptr<VeltoWebView> view_;
  std::shared_ptr<EventLog> log_;
};

// Uses a view made without a frame and never attached.
TEST_F(WebViewTest, ANewViewHasTheDefaultState) {
  auto view = VeltoWebView::make();
  EXPECT_TRUE(view->visible());
  EXPECT_TRUE(view->selected());
  EXPECT_EQ(view->tabIndex(), -1);
  EXPECT_EQ(view->profile(), "");
  EXPECT_TRUE(view->pageMenuItems().empty());
  EXPECT_TRUE(view->isFlipped());
  EXPECT_EQ(view->phase(), 0);
}

TEST_F(WebViewTest, SettersOnlyActOnChangesAndStandaloneFollowsAHost) {
  // A focus restore is counted only when selection changes to true while the view is visible and
  // not standalone. Setting the value it already has does nothing.
  view_->setSelected(true);  // unchanged
  EXPECT_EQ(view_->focusRestoreRequests(), 0);
  view_->setSelected(false);
  view_->setVisible(false);
  view_->setSelected(true);  // hidden: no focus restore
  EXPECT_EQ(view_->focusRestoreRequests(), 0);
  view_->setSelected(false);
  view_->setVisible(true);
  view_->setSelected(true);
  // Only this third change to selected counts, because it is the only one made while visible.
  EXPECT_EQ(view_->focusRestoreRequests(), 1);

  // An empty host string leaves the view not standalone, and a non-empty one makes it standalone.
  // Once set, standalone stays on, so the reselect below adds no focus restore.
  view_->setExtensionHost(std::string());
  EXPECT_FALSE(view_->standalone());
  view_->setExtensionHost(std::string("ext"));
  EXPECT_TRUE(view_->standalone());
  view_->setExtensionHost(std::nullopt);
  EXPECT_TRUE(view_->standalone());  // clearing the host keeps it
  view_->setSelected(false);
  view_->setSelected(true);  // standalone: no focus restore
  EXPECT_EQ(view_->focusRestoreRequests(), 1);
}

TEST_F(WebViewTest, AQueuedNavigationReportGoesBeforeAnyOtherEvent) {
  engine::TabRef tab = attach();
  // The commit queues a report; another event before the queue's turn sends it first.
  engine::testing::commitNavigation(tab, "https://b.test/", {"B"});
  // Emitting progress while a report is queued first sends the queued navigation and its security
  // event, then progress. The first of the three lines carries the committed URL.
  view_->emit("progress", Value::Object{{"value", 0.5}});
  EXPECT_EQ(log_->names(), (std::vector<std::string>{"navigation", "security", "progress"}));
  EXPECT_NE(log_->lines[0].find("\"url\":\"https://b.test/\""), std::string::npos) << log_->lines[0];
  idle();  // nothing is left to send
  EXPECT_EQ(log_->lines.size(), 3u);

  // A "navigation" event itself does not flush the queue first.
  view_->queueNavigation();
  view_->emit("navigation", Value::Object{{"url", "x"}});
  EXPECT_EQ(log_->names().back(), "navigation");
  EXPECT_EQ(log_->lines.size(), 4u);
  // The queue stays pending because the emitted navigation passed straight through as the fourth
  // line.
  EXPECT_TRUE(view_->sent().navigationQueued);
}

TEST_F(WebViewTest, TurningCommitReportsOnResendsNavigationOnce) {
  attach();
  // setReportsCommits is static, and only the change from false to true resends: one navigation
  // line carrying committedUrl. Setting true again, or back to false, sends nothing more, and the
  // test ends with the flag off.
  VeltoWebView::setReportsCommits(false);
  VeltoWebView::setReportsCommits(true);
  ASSERT_EQ(log_->lines.size(), 1u);
  EXPECT_NE(log_->lines[0].find("\"committedUrl\""), std::string::npos) << log_->lines[0];
  VeltoWebView::setReportsCommits(true);
  EXPECT_EQ(log_->lines.size(), 1u);
  VeltoWebView::setReportsCommits(false);
  EXPECT_EQ(log_->lines.size(), 1u);
}

TEST_F(WebViewTest, TestHooksFindViewsByTransferKey) {
  view_->setTransferKey(std::string("T7"));
  // devPagePhaseOf, browserIdOfTab and devClosePageOf each find a live view by its transfer key.
  EXPECT_EQ(VeltoWebView::devPagePhaseOf("T7"), std::nullopt);  // no tab yet: not live
  engine::TabRef tab = attach();
  EXPECT_EQ(VeltoWebView::devPagePhaseOf("T7"), "attached");
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), view_) << "the registry knows the tab's view";
  EXPECT_EQ(VeltoWebView::browserIdOfTab("T7"), velto_host::BrowserId(tab));
  EXPECT_EQ(VeltoWebView::browserIdOfTab("nope"), 0);
  // Closing through the hook closes the tab, the registry drops the tab's view, and the phase
  // reads "waiting". An unknown key gives 0 or false.
  EXPECT_TRUE(VeltoWebView::devClosePageOf("T7"));
  EXPECT_TRUE(tab->closed());
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), nullptr);
  EXPECT_EQ(VeltoWebView::devPagePhaseOf("T7"), "waiting");
  EXPECT_FALSE(VeltoWebView::devClosePageOf("other"));
  EXPECT_TRUE(VeltoWebView::devEventsForBrowser(1).asArray().empty());
}

TEST_F(WebViewTest, ATabsAppIdIsItsViewsTransferKeyAndItsHeldEventsGoOnceAViewShowsIt) {
  std::vector<std::string> sent;
  // Events held for a tab are sent through this "permissions" sender only when a view with a
  // transfer key attaches the tab. The key becomes the tab's app id and fills each payload's null
  // tabId, in the order the events were held.
  VeltoEvents::setSender([&](const std::string& name, const Value& data) { sent.push_back(name + " " + velto::JSONText(data)); },
                         "permissions");
  engine::TabRef tab = window_->openTab("https://a.test/", profile_, true);
  engine::TabRef other = window_->openTab("https://b.test/", profile_, true);
  EXPECT_TRUE(velto_host::AppTabIdValue(tab).isNull()) << "no view shows it yet";
  // Holds two events for tab and one for other.
  for (const auto& [held, id] : {std::pair{tab, "p1"}, {tab, "p2"}, {other, "p3"}})
    velto_host::HoldUntilHosted(held, "permissions.requested", Value::Object{{"id", id}, {"tabId", Value()}});

  // A view without a transfer key gives its tab no app id: the tab's events stay held.
  auto keyless = VeltoWebView::make(appkit::NSRect::make(0, 0, 10, 10));
  keyless->attachTab(other);
  EXPECT_TRUE(velto_host::AppTabIdValue(other).isNull());
  EXPECT_EQ(velto_host::HeldEvents(other).size(), 1u);

  view_->setTransferKey(std::string("T9"));
  view_->attachTab(tab);
  EXPECT_EQ(velto_host::AppTabIdValue(tab), Value("T9"));
  EXPECT_EQ(sent, (std::vector<std::string>{R"(permissions.requested {"id":"p1","tabId":"T9"})",
                                            R"(permissions.requested {"id":"p2","tabId":"T9"})"}));
  EXPECT_TRUE(velto_host::HeldEvents(tab).empty());

  // Closing the keyed view clears the tab's app id. Closing the keyless view sends nothing, so p3
  // is never delivered and the list stays at two.
  view_->closeBrowser();
  EXPECT_TRUE(velto_host::AppTabIdValue(tab).isNull()) << "a closed tab has no view";
  keyless->closeBrowser();
  EXPECT_EQ(sent.size(), 2u);
  // Unregisters the sender, whose lambda captures the local vector by reference, so it cannot be
  // called after the test returns.
  VeltoEvents::setSender(nullptr, "permissions");
}

TEST_F(WebViewTest, PropertiesReachTheTabAndWithoutATabOnlyStore) {
  // Properties set while there is no tab are stored and then applied when a tab attaches.
  view_->setFrozen(true);
  view_->setPageColor(std::string("#102030"));
  view_->setPageBackgroundColor(modules::Color{1, 0.5, 0, 1});
  view_->goBack();  // no tab: nothing happens
  engine::TabRef tab = attach();
  EXPECT_TRUE(tab->frozen());
  EXPECT_EQ(tab->pageColor, "#102030");
  // Colors reach the tab as #rrggbbaa hex. {1, 0.5, 0, 1} gives ff, 80, 00, ff, with 0.5 x 255 =
  // 127.5 rounding to 128, which is 0x80.
  EXPECT_EQ(tab->pageBackgroundColor, "#ff8000ff");
  EXPECT_EQ(tab->contentsBackgroundColor, "") << "never set, never sent";
  view_->setContentsBackgroundColor(modules::Color{0, 0, 1, 0.5});
  // {0, 0, 1, 0.5} gives 00 00 ff 80, with the alpha rounded the same way.
  EXPECT_EQ(tab->contentsBackgroundColor, "#0000ff80");
  view_->setPageBackgroundColor(std::nullopt);
  // Clearing with nullopt sends an empty string.
  EXPECT_EQ(tab->pageBackgroundColor, "");
  view_->setFrozen(false);
  EXPECT_FALSE(tab->frozen());
  EXPECT_EQ(tab->view()->superview().get(), view_.get());
}

TEST(WebViewHelpers, ReadersNeverFailOnTheWrongKind) {
  // Flag is true only for a non-zero number, so 2 is true while 0, a string and a missing key are
  // false. Finite refuses infinity, and Text returns nullopt for a number instead of converting
  // it.
  Value d = Value::Object{{"n", 2}, {"z", 0}, {"s", "x"}, {"inf", std::numeric_limits<double>::infinity()}};
  EXPECT_TRUE(velto_web_view::Flag(d, "n"));
  EXPECT_FALSE(velto_web_view::Flag(d, "z"));
  EXPECT_FALSE(velto_web_view::Flag(d, "s"));
  EXPECT_FALSE(velto_web_view::Flag(d, "missing"));
  EXPECT_EQ(velto_web_view::Finite(d, "n"), 2.0);
  EXPECT_EQ(velto_web_view::Finite(d, "inf"), std::nullopt);
  EXPECT_EQ(velto_web_view::Text(d, "n", 5), std::nullopt);
}

TEST(WebViewHelpers, TextIsCutWhereTheCharacterAtTheLimitBegins) {
  struct Case {
    std::string text;
    size_t limit;
    std::string cut;
  };
  const std::string fifteen = "abcdefghijklmno";
  const Case cases[] = {
      {fifteen + "\U0001F600", 16, fifteen},        // 16th and 17th units are one emoji
      {fifteen + "\U0001F600", 17, fifteen + "\U0001F600"},
      {"abce\u0301f", 4, "abc"},                    // "e" with its accent stays whole
      {"short", 16, "short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(velto_web_view::Text(Value::Object{{"t", c.text}}, "t", c.limit), c.cut) << c.text;
    // Every cut must also fit within the limit as measured by Utf16Length.
    EXPECT_LE(velto_web_view::Utf16Length(*velto_web_view::Text(Value::Object{{"t", c.text}}, "t", c.limit)), c.limit);
  }
}

TEST(WebViewHelpers, SamePageIgnoresOnlyTheFragment) {
  // SamePage compares URLs after dropping the fragment, so a trailing slash still differs and a
  // missing URL never matches. VerifiedOrigin refuses the literal "null" origin and an empty one.
  EXPECT_TRUE(velto_web_view::SamePage(std::string("https://a.test/p#x"), std::string("https://a.test/p#y")));
  EXPECT_FALSE(velto_web_view::SamePage(std::string("https://a.test/p"), std::string("https://a.test/p/")));
  EXPECT_FALSE(velto_web_view::SamePage(std::nullopt, std::string("https://a.test/")));
  EXPECT_EQ(velto_web_view::VerifiedOrigin("null"), std::nullopt);
  EXPECT_EQ(velto_web_view::VerifiedOrigin(""), std::nullopt);
  EXPECT_EQ(velto_web_view::VerifiedOrigin("https://a.test"), "https://a.test");
}

TEST(WebViewHelpers, RefusingAndAcceptingDropsRestoresEachViewsTypes) {
  auto top = appkit::NSView::make();
  auto inner = appkit::NSView::make();
  auto bare = appkit::NSView::make();
  top->addSubview(inner);
  top->addSubview(bare);
  top->registerForDraggedTypes({"public.url"});
  inner->registerForDraggedTypes({"public.file-url", "public.text"});
  // Refusing clears the drag types of a view and its subviews but keeps each list. A second
  // refusal does not overwrite those saved lists with empty ones.
  velto_web_view::AcceptDrops(top, false);
  velto_web_view::AcceptDrops(top, false);  // twice loses nothing
  EXPECT_TRUE(top->registeredDraggedTypes().empty());
  EXPECT_TRUE(inner->registeredDraggedTypes().empty());
  // Accepting restores each view's own list, and a view that never had one still has none.
  velto_web_view::AcceptDrops(top, true);
  EXPECT_EQ(top->registeredDraggedTypes(), std::vector<std::string>{"public.url"});
  EXPECT_EQ(inner->registeredDraggedTypes(), (std::vector<std::string>{"public.file-url", "public.text"}));
  EXPECT_TRUE(bare->registeredDraggedTypes().empty());
}

}  // namespace

namespace {

TEST_F(WebViewTest, NowPlayingReportsTheSelectionAndClearsOnlyWhatShowed) {
  attach();
  // resetNowPlaying emits a cleared state only after something was shown. Both this first reset
  // and the repeated reset below emit nothing, which leaves two lines.
  view_->resetNowPlaying();  // nothing shown: nothing said
  EXPECT_TRUE(log_->lines.empty());
  view_->noteNowPlaying("f1", Value::Object{{"title", "Song"}, {"playbackState", "playing"}}, true);
  ASSERT_EQ(log_->names(), std::vector<std::string>{"nowPlaying"});
  EXPECT_NE(log_->lines[0].find("\"title\":\"Song\""), std::string::npos);
  view_->resetNowPlaying();
  EXPECT_EQ(log_->lines.back(), "nowPlaying {\"state\":null}");
  view_->resetNowPlaying();
  EXPECT_EQ(log_->lines.size(), 2u);
}

}  // namespace
