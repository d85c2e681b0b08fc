/*
 * Tests moving a tab between VeltoWebViews by transfer key across two 800x600 windows. mounted()
 * builds a view with an initial URL, a profile and a key, then adds it to a window's content view.
 * Once added, the view shows a tab: a parked one, one taken from another view with its key, or a
 * fresh one. Tests cover parking when a view leaves, a release closing only what stays parked,
 * profile matching, the reload hold, the launch tab's wait, held link tabs and when a page may be
 * unloaded. TearDown resets the parking and registry state so nothing carries between tests.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "host/launch_sequence.h"
#include "host/launch_tab_holder.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"
#include "host/profiles.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/engine_testing.h"
#include "platform/engine/page_view.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"

namespace {

using appkit::NSRect;

class TransferTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // Registers the fixture's engine profile under the empty name, which the views here use by
    // default.
    velto_host::RememberProfile("", profile_);
    first = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
    second = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
  }
  void TearDown() override {
    VeltoTabParking::resetForTesting();
    VeltoTabRegistry::resetForTesting();
    velto_host::RememberProfile("", nullptr);
    DriveTest::TearDown();
  }
  std::shared_ptr<VeltoWebView> mounted(const appkit::WindowRef& window, const std::string& key,
                                        const std::string& profile = "") {
    auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
    view->setInitialURL("https://new.test/");
    view->setProfile(profile);
    view->setTransferKey(key);
    window->contentView()->addSubview(view);
    return view;
  }
  // Moves the main run loop's clock forward so timers due in that span fire, then idles to run the
  // work they queued.
  static void advance(std::chrono::seconds by) {
    foundation::RunLoop::main().advance(by);
    idle();
  }
  appkit::WindowRef first, second;
};

TEST_F(TransferTest, AViewReleasedBeforeTheNextTurnStillParksItsPreparedTab) {
  auto old = mounted(first, "t1");
  engine::TabRef tab = old->tab();
  ASSERT_TRUE(tab);
  // The UI prepares the key and unmounts the view in the same batch: the views are marked only on
  // the main queue's next turn, and the view is gone by then.
  VeltoWebView::prepareTransfer("t1");
  // prepareTransfer already put "t1" in the preparing set, which transferIsPreparing reads, so
  // closing here parks the tab instead of closing it.
  old->closePage();
  old->removeFromSuperview();
  old.reset();
  EXPECT_FALSE(tab->closed());
  EXPECT_EQ(VeltoTabParking::parkedTabForKey("t1"), tab);
  // Runs the turn queued by prepareTransfer. No live view has the key anymore, so it only removes
  // one count of "t1" from the set.
  idle();
  auto successor = mounted(second, "t1");
  EXPECT_EQ(successor->tab(), tab);
  EXPECT_EQ(tab->view()->superview().get(), successor.get());
  EXPECT_EQ(VeltoTabParking::parkedTabForKey("t1"), nullptr);

  // Once the marking turn has run, a later view with the key closes its tab as usual.
  VeltoWebView::releaseTransfer("t1");
  idle();
  // The release cleared handingOff and the key is no longer being prepared, so this close ends the
  // tab.
  successor->closePage();
  EXPECT_TRUE(tab->closed());
}

TEST_F(TransferTest, AReleaseClosesTheTabStillParkedUnderTheKeyAndOnlyThat) {
  auto view = mounted(first, "t1");
  engine::TabRef tab = view->tab();
  VeltoWebView::prepareTransfer("t1");
  idle();
  // The turn run by idle() marked this view, which holds the key's tab.
  EXPECT_TRUE(view->preparedForTransfer());
  view->closePage();
  EXPECT_EQ(VeltoTabParking::parkedTabForKey("t1"), tab);
  // A release for another key leaves t1's parked tab alone. A release with an empty key returns
  // before doing anything.
  VeltoWebView::releaseTransfer("other");
  VeltoWebView::releaseTransfer("");
  idle();
  EXPECT_FALSE(tab->closed());
  // The release's queued turn clears handingOff on views with the key and releases the key in
  // parking, which closes the tab parked under it.
  VeltoWebView::releaseTransfer("t1");
  idle();
  EXPECT_TRUE(tab->closed());
  EXPECT_TRUE(VeltoTabParking::parkedKeys().empty());
  auto later = mounted(second, "t1");
  EXPECT_NE(later->tab(), tab) << "a closed tab is never handed on";
}

TEST_F(TransferTest, ALiveViewHandsItsTabToTheNewViewWithItsKeyOfTheSameProfileOnly) {
  auto old = mounted(first, "t1");
  engine::TabRef tab = old->tab();
  int32_t browserId = velto_host::BrowserId(tab);

  // A view of a private profile never shows a personal tab, whatever key it carries.
  auto privateView = mounted(second, "t1", "Private-1");
  // canTake refuses a tab whose off-the-record flag differs from whether the view's profile is
  // private. The private view therefore opens its own tab, and old keeps its tab.
  EXPECT_NE(privateView->tab(), tab);
  EXPECT_EQ(old->tab(), tab);
  privateView->removeFromSuperview();

  auto moved = mounted(second, "t1");
  // Nothing is parked, so takeTransferredTab takes the tab from the live view with the same key
  // and detaches that view. It is the same tab, so its browser id is unchanged.
  EXPECT_EQ(moved->tab(), tab);
  EXPECT_FALSE(old->tab()) << "the first view's slot is empty";
  // detach resets the phase to 0.
  EXPECT_EQ(old->phase(), 0);
  EXPECT_EQ(tab->view()->superview().get(), moved.get());
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), moved);
  EXPECT_EQ(velto_host::BrowserId(tab), browserId);
  EXPECT_FALSE(tab->closed());
  old->removeFromSuperview();
  old.reset();
  EXPECT_FALSE(tab->closed()) << "the view that let go of the tab closes nothing";
}

TEST_F(TransferTest, AReloadThatOutlastsTheHoldClosesOnlyTabsNobodyTook) {
  auto taken = mounted(first, "t1");
  auto left = mounted(first, "t2");
  engine::TabRef takenTab = taken->tab(), leftTab = left->tab();
  // The bridge reload notification starts a hold, so closing both views parks their tabs under t1
  // and t2.
  foundation::NotificationCenter::defaultCenter().post({"RCTBridgeWillReloadNotification", nullptr, {}});
  taken->closePage();
  left->closePage();
  EXPECT_EQ(VeltoTabParking::parkedKeys(), (std::vector<std::string>{"t1", "t2"}));
  advance(std::chrono::seconds(10));
  // Ten seconds into the hold, a new view takes t1's tab.
  auto successor = mounted(second, "t1");
  EXPECT_EQ(successor->tab(), takenTab);
  // A second reload covers the key again: the first hold's expiry leaves it alone.
  advance(std::chrono::seconds(21));
  EXPECT_FALSE(takenTab->closed());
  // By 31 seconds the first hold has expired, and only t2's tab, which no view took, is closed.
  EXPECT_TRUE(leftTab->closed());
  EXPECT_TRUE(VeltoTabParking::parkedKeys().empty());
}

TEST_F(TransferTest, TheLaunchTabWaitsThirtySecondsForItsClaimUnlessAnEarlyWindowShowsIt) {
  VeltoLaunchSequence::shared().setEngineRunning(true);
  // With the engine marked running, startLaunchTab starts a page off screen and parks it.
  VeltoWebView::startLaunchTab("k", "https://start.test/", "");
  engine::TabRef launch = VeltoTabParking::launchTab();
  ASSERT_TRUE(launch);
  advance(std::chrono::seconds(29));
  EXPECT_FALSE(launch->closed());
  // The tab is still open at 29 s and closed by 31 s.
  advance(std::chrono::seconds(2));
  EXPECT_TRUE(launch->closed());
  EXPECT_FALSE(VeltoTabParking::launchTab());
  VeltoWebView::startLaunchTab("k", "https://start.test/", "");
  EXPECT_FALSE(VeltoTabParking::launchTab()) << "the expiry's claim ends launch tabs";
  // Resets the shared engine flag so other tests start with it off.
  VeltoLaunchSequence::shared().setEngineRunning(false);
}

TEST_F(TransferTest, LinkTabsAreTheFirstFourForFiveMinutes) {
  VeltoLaunchSequence::shared().setEngineRunning(true);
  // Only the first four places are considered, and startParkedPage returns nothing for the ftp
  // address. That leaves three tabs, with c.test kept at place 2.
  VeltoWebView::startLinkTabs({"https://a.test/", "ftp://no.test/", "https://c.test/", "https://d.test/",
                               "https://e.test/"},
                              "");
  VeltoLaunchSequence::shared().setEngineRunning(false);
  auto held = VeltoTabParking::linkTabs();
  ASSERT_EQ(held.size(), 3u) << "four places, one of them not a web link";
  EXPECT_EQ(VeltoTabParking::linkMarkForTab(held[1]), "link:2") << "the gap keeps its place";
  EXPECT_EQ(VeltoTabParking::firstLinkTab(), held[0]);
  // Only "link:" followed by the plain decimal place of a held tab parks one. The gap at 1, a
  // place past the end, and an empty, signed, space-padded or overflowing number all give nullptr.
  for (const std::string& mark : {"link:1", "link:9", "link:", "link:+2", "link:2 ", "link:99999999999999999999"})
    EXPECT_EQ(VeltoTabParking::parkLinkTab(mark, "k"), nullptr) << mark;
  EXPECT_EQ(VeltoTabParking::parkLinkTab("link:2", ""), nullptr) << "no key to park it under";

  auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
  view->setTransferKey(std::string("k"));
  // The adopt id names link:2, so mounting takes held[1] and records the first-show focus checked
  // next.
  view->setAdoptId(std::string("link:2"));
  first->contentView()->addSubview(view);
  EXPECT_EQ(view->tab(), held[1]);
  EXPECT_TRUE(VeltoTabRegistry::takeFirstShowFocusOfTab(held[1]));

  // Past five minutes, at 301 s, link tabs that no view took are closed.
  advance(std::chrono::seconds(301));
  EXPECT_TRUE(held[0]->closed());
  EXPECT_TRUE(held[2]->closed());
  EXPECT_FALSE(held[1]->closed()) << "a view took it";
  EXPECT_TRUE(VeltoTabParking::linkTabs().empty());
}

TEST_F(TransferTest, OnlyAHiddenSettledPageWithAKeyMayBeUnloaded) {
  auto keyless = mounted(first, "");
  // A view without a key is kept loaded by its tab. A keyed view is kept loaded by being visible.
  EXPECT_EQ(keyless->keptFromUnloadingBy(), "tab");
  auto view = mounted(first, "t1");
  EXPECT_EQ(view->keptFromUnloadingBy(), "visible");
  // Unloading is refused while the page is kept, and the tab stays attached.
  EXPECT_FALSE(view->unloadKeepingHistory());
  EXPECT_TRUE(view->tab());
  view->setVisible(false);
  EXPECT_EQ(view->keptFromUnloadingBy(), std::nullopt);
  // Commits a navigation and idles so the hidden page has settled before the checks that follow.
  engine::testing::commitNavigation(view->tab(), "https://new.test/");
  idle();
  VeltoWebView::prepareTransfer("t1");
  EXPECT_EQ(view->keptFromUnloadingBy(), "moving") << "a transfer is being prepared";
  idle();
  // After the marking turn, the release's turn clears handingOff, so nothing keeps the page
  // loaded.
  VeltoWebView::releaseTransfer("t1");
  idle();
  EXPECT_EQ(view->keptFromUnloadingBy(), std::nullopt);
  engine::TabRef tab = view->tab();
  // Unloading detaches the tab, and the registry forgets its view.
  EXPECT_TRUE(view->unloadKeepingHistory());
  EXPECT_FALSE(view->tab());
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), nullptr);
}

}  // namespace
