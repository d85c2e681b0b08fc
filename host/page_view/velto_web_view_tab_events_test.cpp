/*
 * Tests a view's handling of its tab's life: discarding and sleeping, the reasons that keep a page
 * from unloading, engine news turned into page events, lending a page to a successor, stashed
 * reports and the announcing of opened tabs. Each test uses the TabLifecycleTest fixture, which
 * mounts views by transfer key, gathers emitted events in a log and moves a test clock with
 * advance and idle. Timings asserted here follow the delays in the view code: 100 ms to finish a
 * loan, a 1 s window to match a link and 20 waits of 25 ms for an address.
 */
#include <gtest/gtest.h>

#include "host/page_view/tab_lifecycle_test.h"
#include "platform/appkit/event.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

using TabEventsTest = TabLifecycleTest;

// discard(true) answers "unsupported" and leaves the tab alone, while discard(false) discards and
// emits the reason "explicit"; a second call answers "already".
TEST_F(TabEventsTest, DiscardingAndSleepingAnswerForTheTabTheViewHas) {
  auto view = mounted("t1", false);
  EXPECT_EQ(view->discard(true), "unsupported");
  EXPECT_FALSE(view->tab()->discarded());
  EXPECT_EQ(view->discard(false), "discarded");
  idle();
  auto events = log->take();
  EXPECT_NE(std::find(events.begin(), events.end(), R"(discarded {"url":"https://a.test/","reason":"explicit"})"),
            events.end());
  EXPECT_EQ(view->discard(false), "already");
  // A sleep request returns -1 for a discarded page and for a view with no tab.
  EXPECT_EQ(view->sleepIfHidden(5), std::vector<double>{-1}) << "a discarded page";
  auto empty = VeltoWebView::make();
  EXPECT_EQ(empty->discard(false), "refused");
  EXPECT_EQ(empty->sleepIfHidden(5), std::vector<double>{-1});
}

// The reasons are checked in order: visible, then tab, then transition, with pictureInPicture
// ahead of developer tools.
TEST_F(TabEventsTest, TheFirstReasonThatKeepsAPageFromUnloadingIsTold) {
  auto view = mounted("t1", true);
  EXPECT_EQ(view->keptFromUnloadingBy(), "visible");
  view->setTransferKey(std::nullopt);
  EXPECT_EQ(view->keptFromUnloadingBy(), "tab");
  view->setTransferKey(std::string("t1"));
  view->setVisible(false);
  VeltoWebView::revealTab("t1", 0);
  // Revealing needs another view in the window, so t1 is kept by nothing until t2 is mounted.
  EXPECT_EQ(view->keptFromUnloadingBy(), std::nullopt) << "alone in its window: nothing to reveal over";
  auto shown = mounted("t2", true);
  VeltoWebView::revealTab("t1", 0);
  ASSERT_TRUE(view->reveal().active);
  EXPECT_EQ(view->keptFromUnloadingBy(), "transition");
  view->dropReveal();
  view->reports().inPictureInPicture = true;
  engine::testing::openDevTools(view->tab(), true);
  EXPECT_EQ(view->keptFromUnloadingBy(), "pictureInPicture") << "the earlier reason wins";
}

// Each engine notice becomes one event; a renderer loss with an empty reason reports "unknown" and
// the status 9 as its code.
TEST_F(TabEventsTest, TheEnginesNewsOfTheTabBecomesPageEvents) {
  auto view = mounted("t1", true);
  engine::TabRef tab = view->tab();
  log->take();
  engine::testing::setUnresponsive(tab, true);
  engine::testing::setUnresponsive(tab, false);
  engine::testing::rendererGone(tab, "", 9);
  engine::testing::discardTab(tab, "urgent");
  idle();
  auto events = log->take();
  std::vector<std::string> expected{"unresponsive {}", "responsive {}", R"(crashed {"status":9,"reason":"unknown","code":9})",
                                    R"(discarded {"url":"https://a.test/","reason":"urgent"})"};
  for (const auto& e : expected) EXPECT_NE(std::find(events.begin(), events.end(), e), events.end()) << e;
  // Closing the tab emits only windowClose and leaves the view without a tab.
  tab->close();
  idle();
  EXPECT_EQ(log->take(), std::vector<std::string>{"windowClose {}"});
  EXPECT_EQ(view->tab(), nullptr);
}

// A page lends its page to the view that took its place while that one waits for its first
// frame; clicks pass the lent page by, and the lender's tab closes only once the loan ends.
TEST_F(TabEventsTest, ALeavingViewLendsItsPageToItsSuccessorUntilTheSuccessorDraws) {
  // The successor is mounted 100 ms before the swap, well inside the 1 s window, and it is still
  // awaiting its first frame when the old pane leaves its window.
  auto old = mounted("old", true);
  auto next = mounted("next", false);
  advance(100ms);
  next->setVisible(true);
  old->setVisible(false);
  idle();
  ASSERT_TRUE(next->frameHold().awaiting);
  engine::TabRef lent = old->tab();
  panes[0]->removeFromSuperview();
  EXPECT_EQ(lent->view()->superview(), next) << "shown on top of the successor";
  EXPECT_EQ(next->alphaValue(), 1);
  appkit::ViewRef hit = next->hitTest(next->convertPointToView({400, 300}, next->superview().get()));
  EXPECT_TRUE(hit && hit != lent->view() && !hit->isDescendantOf(*lent->view())) << "clicks pass the lent page by";
  // The lender's close is claimed by the successor, so the tab stays open until the loan finishes.
  old->closePage();
  EXPECT_FALSE(lent->closed()) << "the successor closes it when the loan ends";
  // The successor's first frame starts the fade to opacity 0; the tab closes after the 100 ms that
  // finishStandIn waits.
  engine::testing::presentFrame(next->tab());
  idle();
  EXPECT_TRUE(next->standIn().leaving);
  EXPECT_EQ(lent->view()->layer()->opacity, 0);
  advance(100ms);
  EXPECT_TRUE(lent->closed());
  EXPECT_EQ(next->standIn().tab, nullptr);
}

TEST_F(TabEventsTest, PageReportsComeBackWithTheTabAtTheSameAddressOnly) {
  auto first = mounted("t1", true);
  engine::TabRef tab = first->tab();
  first->reports().blockedCount = 3;
  first->detach();
  EXPECT_EQ(first->reports().blockedCount, 0);
  auto second = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
  second->attachTab(tab);
  EXPECT_EQ(second->reports().blockedCount, 3);
  second->detach();
  engine::testing::commitNavigation(tab, "https://b.test/");
  auto third = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 600));
  third->attachTab(tab);
  EXPECT_EQ(third->reports().blockedCount, 0) << "the page moved on: its reports are gone";
  third->closePage();
}

// A tab the page opens is announced once it has an address; a foreground link is matched with a
// link the page reported clicked.
TEST_F(TabEventsTest, OpenedTabsAreAnnouncedOnceWithHowTheirLinkWasMatched) {
  // A tab with no address stays unannounced for 100 ms; loading an address announces it within 30
  // ms, and the link reported just before matches it as a click.
  auto view = mounted("t1", true);
  log->take();
  auto opened = [&](const std::string&) {
    return engine::ZozuvIzirTab::make(profile_);
  };
  // No address yet: announced after it comes, hidden meanwhile, so a link noted within 1 s counts.
  engine::TabRef tab = opened("foreground");
  engine::testing::postPageMessage(view->tab(), "newTabLink", std::string(R"({"url":"https://clicked.test/"})"), "f1", false);
  view->openedLinkTab(tab, "zozuvizir:9", "foreground");
  advance(100ms);
  EXPECT_TRUE(log->take().empty());
  tab->loadURL("https://elsewhere.test/");
  advance(30ms);
  auto events = log->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("fromClick":true)"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("linkWait":"matched")"), std::string::npos);

  // A background tab: no matching; a stale link (2 s) is never matched.
  engine::testing::postPageMessage(view->tab(), "newTabLink", std::string(R"({"url":"https://late.test/"})"), "f1", false);
  // A link reported 2 s before the tab opens is past the 1 s window, so the announcement shows
  // fromClick false and no match.
  advance(2s);
  engine::TabRef late = opened("foreground");
  late->loadURL("https://late.test/");
  view->openedLinkTab(late, "zozuvizir:10", "foreground");
  advance(1s);
  events = log->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("fromClick":false)"), std::string::npos);
  EXPECT_EQ(events[0].find(R"("linkWait":"matched")"), std::string::npos) << events[0];

  // The popup mark goes with the first announcement only.
  engine::TabRef popup = opened("popup");
  popup->loadURL("https://popup.test/");
  view->openedPopupTab(popup);
  view->openedTab(popup, "zozuvizir:11", "foreground");
  events = log->take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("popup":true)"), std::string::npos);
  EXPECT_EQ(events[1].find(R"("popup":true)"), std::string::npos) << "the mark goes with the first announcement";
  for (const auto& t : {tab, late, popup}) t->close();
}

// An empty address and about:blank both count as no real address: nothing is logged at 499 ms, and
// the tab is announced at 500 ms, after 20 waits of 25 ms.
TEST_F(TabEventsTest, ATabThatNeverGetsARealAddressIsAnnouncedAfterTwentyWaits) {
  auto view = mounted("t1", true);
  log->take();
  for (const char* url : {"", "about:blank"}) {
    SCOPED_TRACE(url);
    engine::TabRef tab = engine::ZozuvIzirTab::make(profile_);
    if (*url) tab->loadURL(url);
    view->openedTab(tab, "zozuvizir:20", "background");
    advance(499ms);
    EXPECT_TRUE(log->take().empty());
    advance(1ms);
    EXPECT_EQ(log->take().size(), 1u) << "20 waits of 25 ms, then announced as it is";
    tab->close();
  }
}

}  // namespace
