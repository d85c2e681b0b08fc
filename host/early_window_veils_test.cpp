/*
 * Checks the page veils end to end: the URL helpers, whether a bar URL matches a page, veiling on
 * a commit of another origin, the timed release for bar URLs the engine never sent, the bounded
 * emit history, focus return, teardown on drop, close or discard, late placement, and the handover
 * from an early window's cover. PageVeilTest builds a page view in a shown engine window through
 * page(), then drives commits and bar changes and reads the veil, input and focus. Time moves only
 * through advance(), so each timer fires at a known moment. EarlyPageVeilTest adds a shown early
 * window whose cover a UI page view adopts through adopt().
 */
#include "host/early_window_veils.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"
#include "host/early_window_test_support.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/event.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;
using std::chrono::milliseconds;

class PageVeilTest : public EarlyWindowTest {
 protected:
  // views_ is cleared first, so the page views the fixture kept alive go before tab parking and
  // the base fixture are reset.
  void TearDown() override {
    views_.clear();
    VeltoTabParking::resetForTesting();
    EarlyWindowTest::TearDown();
  }

  // A page view shown in a visible engine window, hosting a tab that committed `url`, with the
  // bar showing `url` too; the page's navigation events have gone out.
  struct Page {
    engine::EngineWindowRef core;
    std::shared_ptr<VeltoWebView> view;
    engine::TabRef tab;
  };
  // The bar is set to the committed URL, so a fresh page starts unveiled. Each view goes into
  // views_, so it outlives the local Page copy until TearDown.
  Page page(const std::string& url) {
    Page s;
    s.core = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
    s.view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
    s.core->hostView()->addSubview(s.view);
    s.tab = engine::ZozuvIzirTab::make(engine_->defaultProfile());
    s.view->attachTab(s.tab);
    engine::testing::commitNavigation(s.tab, url);
    s.view->setShownURL(url);
    // The window is shown and made key; the focus cases below show that a miniaturized or
    // ordered-out window gets no focus back.
    s.core->window()->makeKeyAndOrderFront(nullptr);
    idle();
    views_.push_back(s.view);
    return s;
  }

  // Moves the main run loop's clock forward by `by`, firing what falls due in that span. This lets
  // the 2 s release and the 10 s watch be timed to the millisecond.
  void advance(milliseconds by) { foundation::RunLoop::main().advance(by); }

  // Whether a key sent straight to the page's own view reaches the page.
  static bool takesKeys(const engine::TabRef& tab) {
    // Compares the page's input count before and after one key-down delivered to the render view
    // itself, not through the window's first responder. It therefore measures the input block, not
    // focus.
    int before = engine::testing::pageInputs(tab);
    tab->view()->renderView()->keyDown(
        appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, 0, 0, 0, {"a", "a", 0, false}));
    return engine::testing::pageInputs(tab) > before;
  }

  // The veil view lies in the page view directly above the page.
  static bool coveredAbovePage(const Page& s) {
    auto veil = VeilOf(s.tab);
    // False when there is no veil, when its view was not made yet (it is made on first placement),
    // or when it sits in another view.
    if (!veil || !veil->view || veil->view->superview() != s.view) return false;
    auto subviews = s.view->subviews();
    auto page = std::find(subviews.begin(), subviews.end(), s.tab->view());
    // "Directly above" means the page's view is followed immediately by the veil in the subviews
    // order; a page that is last fails the check.
    return page != subviews.end() && page + 1 != subviews.end() && *(page + 1) == veil->view;
  }

  std::vector<std::shared_ptr<VeltoWebView>> views_;
};

// From the cases: a "view-source:" prefix in any case is dropped before taking the origin. File
// URLs have no origin. A bare "view-source:" is neither a file nor untitled. Only "" and
// about:blank count as untitled.
TEST(PageVeilURLs, OriginsFilesAndTitles) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
    bool file;
    bool untitled;
  } cases[] = {
      {"https://a.example/x", "https://a.example", false, false},
      {"VIEW-SOURCE:https://a.example/x", "https://a.example", false, false},
      {"View-Source:http://b.example:8080/", "http://b.example:8080", false, false},
      {"view-source:file:///etc/hosts", std::nullopt, true, false},
      {"FILE:///tmp/a.html", std::nullopt, true, false},
      {"view-source:", std::nullopt, false, false},
      {"about:blank", std::nullopt, false, true},
      {"", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OriginOfURL(c.url), c.origin) << c.url;
    EXPECT_EQ(IsFile(c.url), c.file) << c.url;
    // Untitled takes an optional, so each case is wrapped in a string; the nullopt case is checked
    // after the loop.
    EXPECT_EQ(Untitled(std::string(c.url)), c.untitled) << c.url;
  }
  EXPECT_TRUE(Untitled(std::nullopt));
}

// The cases give the rule. A bar of the page's origin matches. File and data URLs match only on
// equal text. An untitled bar matches an untitled page. Otherwise the bar matches only a URL
// emitted for the current document.
TEST_F(PageVeilTest, WhetherTheBarMatchesThePage) {
  load("");
  struct Case {
    const char* page;  // committed by the tab; "" for a tab that never committed
    std::optional<std::string> shown;
    bool matches;
    const char* emitted = nullptr;  // sent to the UI for the current document
  } cases[] = {
      {"https://a.example/x", "https://a.example/y", true},         // same origin
      {"https://a.example/x", "https://b.example/x", false},        // another origin
      {"https://a.example/x", "view-source:https://a.example/", true},
      {"file:///tmp/a.html", "file:///tmp/a.html", true},           // a file URL: equal text only
      {"file:///tmp/a.html", "file:///tmp/b.html", false},
      {"file:///tmp/a.html", "file:///tmp/b.html", true, "file:///tmp/b.html"},  // or emitted
      {"https://a.example/x", "file:///tmp/a.html", false},
      {"about:blank", std::nullopt, true},
      {"about:blank", "", true},
      {"", "about:blank", true},
      {"https://a.example/", "about:blank", false},
      {"about:blank", "https://a.example/", false},
      {"about:blank", "https://a.example/", true, "https://a.example/"},
      {"data:text/html,hi", "data:text/html,hi", true},
      {"data:text/html,hi", "data:text/html,ho", false},
  };
  for (const auto& c : cases) {
    auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile());
    // An empty page skips the commit, so the tab never committed; with an about:blank bar it still
    // matches.
    if (*c.page) engine::testing::commitNavigation(tab, c.page);
    // The commit is recorded before any emit, so an emitted case lands in the current document's
    // history.
    VeltoEarlyWindow::pageCommitted(tab, std::nullopt);
    if (c.emitted) VeltoEarlyWindow::pageEmitted(tab, std::string(c.emitted));
    EXPECT_EQ(ShownMatches(c.shown, tab), c.matches) << c.page << " shown " << c.shown.value_or("(nil)");
  }
}

TEST_F(PageVeilTest, ACommitOfAnotherOriginIsVeiledUntilTheBarFollows) {
  load("");
  auto s = page("https://a.example/");
  // A page colour is set so the veil's layer can be checked to take the same colour, 0.1, 0.2, 0.3
  // opaque.
  s.view->setPageBackgroundColor(modules::Color{0.1, 0.2, 0.3, 1});
  // The page gets focus first, so the veil's taking of it and giving it back can both be seen.
  s.core->window()->makeFirstResponder(s.tab->view()->renderView());
  EXPECT_FALSE(VeltoEarlyWindow::veils(s.tab));
  ASSERT_TRUE(takesKeys(s.tab));

  // The veil must reach the screen inside the commit call, so at least one Core Animation
  // transaction commits before commitNavigation returns.
  long commitsBefore = appkit::CATransaction::commitCount();
  engine::testing::commitNavigation(s.tab, "https://b.example/");
  // The veil comes at once: b.example is another origin than the bar's a.example.
  ASSERT_TRUE(VeltoEarlyWindow::veils(s.tab));
  EXPECT_GT(appkit::CATransaction::commitCount(), commitsBefore);
  EXPECT_TRUE(coveredAbovePage(s));
  auto veil = VeilOf(s.tab);
  EXPECT_EQ(veil->view->frame(), s.view->bounds());
  EXPECT_EQ(veil->view->layer()->backgroundColor, (appkit::CGColor{0.1, 0.2, 0.3, 1}));
  EXPECT_EQ(s.core->window()->firstResponder(), nullptr) << "the veiled page loses focus";
  EXPECT_TRUE(veil->restoreFocus);
  EXPECT_FALSE(takesKeys(s.tab)) << "input is blocked under the veil";
  // A focus request under the veil is held back; restoreFocus stays set and focus returns only on
  // unveiling.
  s.view->focusPage();
  EXPECT_EQ(s.core->window()->firstResponder(), nullptr) << "focus waits for the veil";

  // The page's own reports don't match the bar yet: the veil stays.
  idle();
  EXPECT_TRUE(VeltoEarlyWindow::veils(s.tab));

  // The bar now shows the page's origin, so the veil lifts inside setShownURL: the view leaves its
  // superview, input flows again and focus returns to the render view.
  s.view->setShownURL("https://b.example/");
  EXPECT_FALSE(VeltoEarlyWindow::veils(s.tab));
  EXPECT_FALSE(veil->view->superview());
  EXPECT_TRUE(takesKeys(s.tab));
  EXPECT_EQ(s.core->window()->firstResponder(), s.tab->view()->renderView()) << "focus comes back";
}

// With no page colour the veil must still be opaque; the red check only asserts the light
// background this setup gives.
TEST_F(PageVeilTest, AVeilWithoutAPageColourShowsTheWindowBackground) {
  load("");
  auto s = page("https://a.example/");
  engine::testing::commitNavigation(s.tab, "https://b.example/");
  ASSERT_TRUE(VeltoEarlyWindow::veils(s.tab));
  auto colour = VeilOf(s.tab)->view->layer()->backgroundColor;
  EXPECT_EQ(colour.alpha, 1) << "opaque";
  EXPECT_GT(colour.red, 0.5);
}

// Worked timing from the page's idle at 0 ms. The bar changes at 100 ms and again at 1100 ms, and
// the release is armed for the last one. At 2600 ms and 3099 ms (1999 ms later) the veil holds; at
// 3101 ms it lifts. Exactly one log line names the shown URL, the committed origin and the visible
// URL.
TEST_F(PageVeilTest, ABarURLTheEngineNeverSentIsReleasedAfterTwoSeconds) {
  load("");
  auto s = page("https://a.example/");
  engine::testing::commitNavigation(s.tab, "https://b.example/");
  idle();  // the page view emits the committed URL
  ASSERT_TRUE(VeltoEarlyWindow::veils(s.tab));
  // The capture starts after the veil is in place, so the release's line is the only one counted.
  velto::log::Capture log;

  advance(milliseconds(100));
  s.view->setShownURL("https://c.example/never-sent");
  advance(milliseconds(1000));
  s.view->setShownURL("https://d.example/never-sent");  // the wait starts again from here
  advance(milliseconds(1500));
  EXPECT_TRUE(VeltoEarlyWindow::veils(s.tab)) << "2.5 s after the first change, 1.5 s after the last";
  advance(milliseconds(499));
  EXPECT_TRUE(VeltoEarlyWindow::veils(s.tab));
  advance(milliseconds(2));
  EXPECT_FALSE(VeltoEarlyWindow::veils(s.tab));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            "[veltocore] page veil lifted 2.0 s after the bar showed a URL the engine never sent: shown "
            "https://d.example/never-sent, committed https://b.example, visible https://b.example/");
  EXPECT_TRUE(takesKeys(s.tab));
}

// Three cases arm no release. The bar may return to a URL held in the older history. A new commit
// may change the generation after arming. The page may not have emitted anything since its commit.
TEST_F(PageVeilTest, ABarURLOfAnEarlierDocumentOrANewCommitKeepsTheVeil) {
  load("");
  auto s = page("https://a.example/");
  s.view->setShownURL("https://a.example/second");
  engine::testing::commitNavigation(s.tab, "https://b.example/");
  idle();
  ASSERT_TRUE(VeltoEarlyWindow::veils(s.tab));
  velto::log::Capture log;

  // The bar goes back to an address sent for the earlier document: no release.
  advance(milliseconds(100));
  s.view->setShownURL("https://a.example/");
  advance(milliseconds(5000));
  EXPECT_TRUE(VeltoEarlyWindow::veils(s.tab));

  // Armed for a never-sent URL, then a commit of a third origin disarms it.
  s.view->setShownURL("https://x.example/never-sent");
  advance(milliseconds(1000));
  // The commit at 1100 ms raises the generation, so at 4100 ms, past 2 s from the bar change, the
  // armed release no longer applies and nothing is logged.
  engine::testing::commitNavigation(s.tab, "https://c.example/");
  advance(milliseconds(3000));
  EXPECT_TRUE(VeltoEarlyWindow::veils(s.tab));
  EXPECT_TRUE(log.lines().empty());

  // A bar change before the page emitted anything for its document arms nothing either.
  auto quiet = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://q.example/");
  // A null token makes the veil take a new input block; this tab has no page view, so its veil
  // gets no view.
  CarryShield(quiet, nullptr, "https://q.example/");
  VeltoEarlyWindow::pageCommitted(quiet, std::nullopt);
  advance(milliseconds(10));
  VeltoEarlyWindow::pageShownURL(quiet, "https://never.example/");
  advance(milliseconds(3000));
  EXPECT_TRUE(VeltoEarlyWindow::veils(quiet));
}

// Worked numbers. The commit puts the tab's URL in current (1), and 256 emits make 257 distinct
// URLs, so the oldest moves to older. The second commit raises the generation from 2 to 3 and
// archives 256 + 1 = 257 URLs. Older keeps 256, drops the tab's URL and sets forgot.
TEST_F(PageVeilTest, TheEmitHistoryIsBoundedAndAnOverflowStopsTheRelease) {
  load("");
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/");
  VeltoEarlyWindow::pageCommitted(tab, std::nullopt);  // the tab's URL counts as emitted
  auto emits = EmitsOf(tab);
  for (int i = 1; i <= 256; ++i) VeltoEarlyWindow::pageEmitted(tab, "https://a.example/" + std::to_string(i));
  EXPECT_EQ(emits->current.size(), 256u);
  EXPECT_TRUE(emits->older.contains("https://a.example/")) << "the 257th moved the oldest out";
  EXPECT_FALSE(emits->current.contains("https://a.example/"));
  EXPECT_FALSE(emits->forgot);
  // A duplicate emit changes neither list, so older stays at one URL.
  VeltoEarlyWindow::pageEmitted(tab, "https://a.example/1");  // already there: nothing moves
  EXPECT_EQ(emits->older.size(), 1u);

  // A commit archives the whole document's URLs: 257 distinct older ones drop the oldest.
  VeltoEarlyWindow::pageCommitted(tab, std::nullopt);
  EXPECT_EQ(emits->generation, 3u);
  EXPECT_EQ(emits->older.size(), 256u);
  EXPECT_TRUE(emits->forgot);
  EXPECT_FALSE(emits->older.contains("https://a.example/"));

  // With the history incomplete, a never-sent bar URL is never released on time.
  CarryShield(tab, nullptr, "https://a.example/");
  // This emit sets the first-emit time, so the overflow is the only reason nothing arms.
  VeltoEarlyWindow::pageEmitted(tab, "https://a.example/next");
  advance(milliseconds(10));
  VeltoEarlyWindow::pageShownURL(tab, "https://other.example/");
  advance(milliseconds(5000));
  EXPECT_TRUE(VeltoEarlyWindow::veils(tab));
  EXPECT_FALSE(VeilOf(tab)->armedShown);
}

// requestFocus under the veil marks focus for return. It comes back only when the window is
// neither miniaturized nor ordered out, the view is the shown one and not hidden, and no other
// view has taken the first responder.
TEST_F(PageVeilTest, FocusAskedUnderAVeilComesBackOnlyToAFreeShownWindow) {
  load("");
  struct Case {
    const char* why;
    std::function<void(const Page&)> before;  // done while veiled
    bool focused;
  } cases[] = {
      {"free window", [](const Page&) {}, true},
      {"miniaturized", [](const Page& s) { s.core->window()->miniaturize(nullptr); }, false},
      {"ordered out", [](const Page& s) { s.core->window()->orderOut(nullptr); }, false},
      {"view not the shown one", [](const Page& s) { s.view->setVisible(false); }, false},
      {"hidden", [](const Page& s) { s.view->setHidden(true); }, false},
      {"another view took focus",
       [](const Page& s) {
         auto field = appkit::NSTextView::make();
         s.core->hostView()->addSubview(field);
         s.core->window()->makeFirstResponder(field);
       },
       false},
  };
  // Each case gets a fresh window and page, so one case's window state never carries into the
  // next.
  for (const auto& c : cases) {
    auto s = page("https://a.example/");
    engine::testing::commitNavigation(s.tab, "https://b.example/");
    ASSERT_TRUE(VeltoEarlyWindow::veils(s.tab)) << c.why;
    VeltoEarlyWindow::requestFocus(s.tab);
    c.before(s);
    s.view->setShownURL("https://b.example/");
    ASSERT_FALSE(VeltoEarlyWindow::veils(s.tab)) << c.why;
    EXPECT_EQ(s.core->window()->firstResponder() == s.tab->view()->renderView(), c.focused) << c.why;
  }
}

// dropPage, closeBrowser and discard(false) each remove the veil. Where checked, the tab's input
// block goes with it.
TEST_F(PageVeilTest, AClosedOrDroppedPageLosesItsVeilAndItsInputBlock) {
  load("");
  auto s = page("https://a.example/");
  engine::testing::commitNavigation(s.tab, "https://b.example/");
  ASSERT_TRUE(VeltoEarlyWindow::veils(s.tab));
  VeltoEarlyWindow::dropPage(s.tab);
  EXPECT_FALSE(VeltoEarlyWindow::veils(s.tab));
  EXPECT_FALSE(s.tab->inputSuppressed());

  auto t = page("https://a.example/");
  engine::testing::commitNavigation(t.tab, "https://b.example/");
  ASSERT_TRUE(VeltoEarlyWindow::veils(t.tab));
  t.view->closeBrowser();
  EXPECT_FALSE(VeltoEarlyWindow::veils(t.tab));

  auto u = page("https://a.example/");
  engine::testing::commitNavigation(u.tab, "https://b.example/");
  ASSERT_TRUE(VeltoEarlyWindow::veils(u.tab));
  EXPECT_EQ(u.view->discard(false), "discarded");
  EXPECT_FALSE(VeltoEarlyWindow::veils(u.tab));
  EXPECT_FALSE(u.tab->inputSuppressed());
}

// CarryShield on a tab outside any page view makes the veil and blocks input at once; its view
// waits until a page view takes the tab.
TEST_F(PageVeilTest, AVeilMadeBeforeThePageHasAPlaceIsPlacedWhenItMoves) {
  load("");
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://b.example/");
  CarryShield(tab, nullptr, "https://a.example/");
  auto veil = VeilOf(tab);
  ASSERT_TRUE(veil);
  EXPECT_FALSE(veil->view) << "no superview yet";
  EXPECT_TRUE(tab->inputSuppressed());

  auto core = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
  auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 640, 480));
  core->hostView()->addSubview(view);
  // The bar is set before the tab arrives, so the check made at the move still finds a mismatch
  // and keeps the veil.
  view->setShownURL("https://a.example/");
  view->attachTab(tab);  // the page view reports the move
  ASSERT_TRUE(veil->view);
  EXPECT_EQ(veil->view->superview(), view);
  EXPECT_TRUE(VeltoEarlyWindow::veils(tab));
  view->setShownURL("https://b.example/");
  EXPECT_FALSE(VeltoEarlyWindow::veils(tab));
  EXPECT_FALSE(tab->inputSuppressed());
}

// The early window's pages: the cover's input block, its shield and what follows its cover.
class EarlyPageVeilTest : public PageVeilTest {
 protected:
  // Each run shows a fresh early window for w1 on a session launching a.example/start. record_ is
  // its entry in Shown(), and "t1" is what attachPage uses below to reach it.
  void SetUp() override {
    PageVeilTest::SetUp();
    session_ = oneWindowSession("https://a.example/start");
    gLayouts = Value::Object{{"w1", Value(Value::Object{{"page", Value::array({10, 40, 10, 10})},
                                                         {"card", Value::array({0, 30, 0, 0})},
                                                         {"state", *StateOf(*session_, "w1")}})}};
    ASSERT_TRUE(VeltoEarlyWindow::canShowWindow("w1", session_));
    ASSERT_TRUE(VeltoEarlyWindow::showWindow("w1", velto::parseJSON("[100,100,1000,700]").value(), std::nullopt,
                                             "t1", "", Value::Object{{"dark", false}}, nullptr));
    record_ = Shown().back();
  }

  // The UI's page view for the launch tab adopts the page, its bar showing `shown`.
  std::shared_ptr<VeltoWebView> adopt(const engine::TabRef& tab, const std::string& shown) {
    // The new page view goes into the early window's host view, placed relative to its cover.
    // Attaching the tab then makes the cover go, as the tests below see.
    auto host = engine::ZozuvIzirWindow::forNSWindow(record_->window)->hostView();
    auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
    host->addSubview(view, false, record_->cover);
    view->setShownURL(shown);
    view->attachTab(tab);
    views_.push_back(view);
    return view;
  }

  // A tab that shows the URL and is still loading it.
  engine::TabRef loadingTab(const std::string& url) {
    auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), url);
    // Loading keeps the page unsettled, which makes it watched after its cover goes.
    tab->loadURL(url, true);
    return tab;
  }

  SavedSessionRef session_;
  EarlyShownRef record_;
};

// From the cases: a committed origin that differs in host, scheme or port is shielded, and so is
// the launch origin with a certificate error. A tab that never committed is not. A shield blocks
// input and hides the cover.
TEST_F(EarlyPageVeilTest, TheLaunchOriginDecidesTheShield) {
  struct Case {
    const char* why;
    const char* page;
    bool certificateError;
    bool shielded;
  } cases[] = {
      {"same origin", "https://a.example/other", false, false},
      {"another origin", "https://b.example/", false, true},
      {"another scheme", "http://a.example/start", false, true},
      {"another port", "https://a.example:8443/start", false, true},
      {"not committed yet", "", false, false},
      {"a certificate error over https", "https://a.example/start", true, true},
  };
  bool first = true;
  for (const auto& c : cases) {
    // The fixture already ran SetUp for the first case; every later case reruns it for a fresh
    // early window.
    if (!std::exchange(first, false)) SetUp();
    auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile());
    if (*c.page) engine::testing::commitNavigation(tab, c.page);
    if (c.certificateError) engine::testing::setCertificateError(tab);
    VeltoEarlyWindow::attachPage(tab, "t1");
    ASSERT_EQ(record_->tab, tab) << c.why;
    EXPECT_EQ(record_->shielded, c.shielded) << c.why;
    EXPECT_EQ(tab->inputSuppressed(), c.shielded) << c.why;
    EXPECT_EQ(record_->cover->isHidden(), c.shielded) << c.why;
  }
}

TEST_F(EarlyPageVeilTest, AShieldedPageStaysBlockedWhenTheUIAdoptsIt) {
  auto tab = engine::ZozuvIzirTab::make(engine_->defaultProfile(), "https://a.example/start");
  VeltoEarlyWindow::attachPage(tab, "t1");
  ASSERT_FALSE(record_->shielded);
  record_->window->makeFirstResponder(tab->view()->renderView());
  engine::testing::commitNavigation(tab, "https://b.example/");
  // The shield is decided after the tab is attached, once the navigation away from the launch URL
  // is reported.
  VeltoEarlyWindow::pageNavigated(tab, "https://a.example/start");
  ASSERT_TRUE(record_->shielded);
  EXPECT_FALSE(takesKeys(tab));
  auto block = record_->inputBlock;
  ASSERT_TRUE(block);

  // The UI's view adopts the page while its bar still shows the launch URL: the veil takes over
  // the cover's input block, so input never flows in between.
  auto view = adopt(tab, "https://a.example/start");
  EXPECT_FALSE(record_->cover);
  ASSERT_TRUE(VeltoEarlyWindow::veils(tab));
  EXPECT_EQ(VeilOf(tab)->inputBlock, block);
  // The test's copy of the block is dropped, so only the veil holds it; the page staying blocked
  // proves the veil keeps it.
  block.reset();
  EXPECT_EQ(VeilOf(tab)->view->superview(), view);
  EXPECT_FALSE(takesKeys(tab));
  // The window was not claimed, so its record stays in Shown(); in the claimed case below it goes.
  EXPECT_EQ(Shown().size(), 1u) << "unclaimed: only the cover went";

  view->setShownURL("https://b.example/");
  EXPECT_FALSE(VeltoEarlyWindow::veils(tab));
  EXPECT_TRUE(takesKeys(tab));
}

TEST_F(EarlyPageVeilTest, AnUnshieldedPageIsWatchedForTenSecondsAfterItsCoverGoes) {
  auto tab = loadingTab("https://a.example/start");
  VeltoEarlyWindow::attachPage(tab, "t1");
  ASSERT_TRUE(VeltoEarlyWindow::claimForAppWindow("w1", ""));
  auto view = adopt(tab, "https://a.example/start");
  EXPECT_TRUE(Shown().empty()) << "claimed: forgotten once the page left the cover";
  EXPECT_FALSE(VeltoEarlyWindow::veils(tab)) << "the bar matches";
  EXPECT_TRUE(Watched().count(tab)) << "still loading counts as unsettled";
  EXPECT_FALSE(tab->inputSuppressed());

  // Within the 10 s a bar that stops matching the page veils it.
  advance(milliseconds(9000));
  view->setShownURL("https://z.example/");
  EXPECT_TRUE(VeltoEarlyWindow::veils(tab));
  EXPECT_FALSE(Watched().count(tab));
  view->setShownURL("https://a.example/start");
  EXPECT_FALSE(VeltoEarlyWindow::veils(tab));

  // Past the 10 s the page is no longer watched.
  SetUp();
  auto other = loadingTab("https://a.example/start");
  VeltoEarlyWindow::attachPage(other, "t1");
  auto otherView = adopt(other, "https://a.example/start");
  ASSERT_TRUE(Watched().count(other));
  // 10001 ms passes the 10 s watch, so the tab drops off the list.
  advance(milliseconds(10001));
  EXPECT_FALSE(Watched().count(other));
  otherView->setShownURL("https://z.example/");
  EXPECT_FALSE(VeltoEarlyWindow::veils(other)) << "an ordinary bar change veils nothing";
}

TEST_F(EarlyPageVeilTest, TheSmallWindowsLinkPageTakesNoInputUntilTheUIHasIt) {
  // The record from SetUp is abandoned, so only the link window's record remains in Shown().
  Abandon(record_);
  load("");
  VeltoWebView::startLinkTabs({"https://l.example/"}, "");
  auto tab = VeltoTabParking::linkTabs().back();
  ASSERT_TRUE(VeltoEarlyWindow::showRiredoWindowForLink(tab, VeltoTabParking::linkMarkForTab(tab), tab->url(),
                                                        velto::parseJSON("[100,100,900,640]").value(), "",
                                                        Value::Object{{"dark", false}}, {}, ""));
  auto riredo = Shown().back();
  EXPECT_FALSE(riredo->shielded) << "the link's own origin";
  // The link page is not shielded, yet its input is blocked all the same.
  EXPECT_TRUE(riredo->inputBlock);
  EXPECT_FALSE(takesKeys(tab));

  // Its cover dropped, the page is veiled until its view shows the link: still no input.
  record_ = riredo;
  // record_ now points at the link window, so adopt uses its cover. The empty bar does not match
  // the link page, which keeps it veiled.
  auto view = adopt(tab, "");
  ASSERT_TRUE(VeltoEarlyWindow::veils(tab));
  EXPECT_FALSE(takesKeys(tab));
  view->setShownURL("https://l.example/");
  EXPECT_FALSE(VeltoEarlyWindow::veils(tab));
  EXPECT_TRUE(takesKeys(tab));
}

}  // namespace
