/*
 * Tests for how a view gets its engine tab, driven through the test engine's DriveTest fixture.
 * They cover a new tab made on entering a window, no tab for an unloaded or deleted profile, the
 * order of adoption (a tab parked under the transfer key before one offered under the adopt id),
 * the launch tab reaching the view of its key once claimed, and a UI reload handing keyed tabs to
 * successor views. The fixture maps the default profile name "" to the engine's test profile and
 * gives each test one window; TearDown resets the process-wide parking and registry tables so no
 * tab from one test reaches the next.
 */
#include <gtest/gtest.h>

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

namespace {

using appkit::NSRect;

class TabStartTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // Views that never set a profile resolve "" to profile_, so their tabs are made there;
    // TearDown unmaps it.
    velto_host::RememberProfile("", profile_);
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
  }
  void TearDown() override {
    // Parked tabs, offers and link marks are process-wide, so they are cleared after every test.
    VeltoTabParking::resetForTesting();
    VeltoTabRegistry::resetForTesting();
    velto_host::RememberProfile("", nullptr);
    velto_host::DeletedProfiles().clear();
    DriveTest::TearDown();
  }
  std::shared_ptr<VeltoWebView> mounted(const std::string& transferKey, const std::string& adoptId = "") {
    auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
    view->setInitialURL("https://new.test/");
    view->setTransferKey(transferKey);
    if (!adoptId.empty()) view->setAdoptId(adoptId);
    window->contentView()->addSubview(view);
    return view;
  }
  appkit::WindowRef window;
};

TEST_F(TabStartTest, AViewEnteringAWindowMakesItsTabInItsProfileAndLoadsItsAddress) {
  auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
  view->setInitialURL("https://a.test/");
  // With no window, ensureTab returns before doing anything.
  view->startPage();  // not in a window yet: nothing to show a tab in
  EXPECT_FALSE(view->tab());

  window->contentView()->addSubview(view);
  engine::TabRef tab = view->tab();
  ASSERT_TRUE(tab);
  EXPECT_EQ(view->phase(), 2);
  EXPECT_EQ(tab->profile(), profile_);
  // No load was pending and nothing was restored, so the initial address was loaded into the new
  // tab.
  EXPECT_EQ(tab->pendingURL(), "https://a.test/");
  EXPECT_EQ(tab->view()->superview().get(), view.get());

  // Moving within windows and starting again keep the tab; closing the view closes it.
  view->removeFromSuperview();
  window->contentView()->addSubview(view);
  // ensureTab returns at once while the view holds a tab, so re-entering a window and starting
  // again change nothing.
  view->startPage();
  EXPECT_EQ(view->tab(), tab);
  view->closePage();
  EXPECT_TRUE(tab->closed());
}

TEST_F(TabStartTest, NoTabIsMadeForAProfileTheEngineHasNoneFor) {
  struct Case {
    const char* name;
    std::string profile;
    bool deleted;
  };
  // "Work" was never loaded, so LoadedProfile gives nothing; "" is marked deleted and TearDown
  // clears it. Both return before the phase is set, so it stays 0.
  for (const Case& c : {Case{"a profile never loaded", "Work", false}, Case{"a deleted profile", "", true}}) {
    SCOPED_TRACE(c.name);
    if (c.deleted) velto_host::DeletedProfiles().insert(c.profile);
    auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
    view->setProfile(c.profile);
    window->contentView()->addSubview(view);
    view->startPage();
    EXPECT_FALSE(view->tab());
    EXPECT_EQ(view->phase(), 0);
    view->removeFromSuperview();
  }
}

TEST_F(TabStartTest, AViewAdoptsTheTabWaitingForItOnceAndOnlyWhileItIsOpen) {
  engine::TabRef parked = engine::ZozuvIzirTab::make(profile_);
  engine::TabRef offered = engine::ZozuvIzirTab::make(profile_);
  engine::TabRef closed = engine::ZozuvIzirTab::make(profile_);
  // The tab under t3 is parked and then closed, so no view may adopt it.
  VeltoTabParking::park(parked, "t1");
  const std::string adoptId = VeltoTabRegistry::offerTab(offered);
  VeltoTabParking::park(closed, "t3");
  closed->close();

  // takeTransferredTab runs before the adopt id is read, so the parked tab wins and the offer
  // stays in the registry.
  auto byKey = mounted("t1", adoptId);  // the transfer key comes first
  EXPECT_EQ(byKey->tab(), parked);
  EXPECT_EQ(parked->view()->superview().get(), byKey.get());
  EXPECT_EQ(parked->pendingURL(), "");  // adopted as it was, not loaded again

  auto byAdoptId = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
  window->contentView()->addSubview(byAdoptId);
  EXPECT_TRUE(byAdoptId->tab());  // no id yet: a tab of its own
  auto late = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
  late->setProfile("Work");  // a profile the engine hasn't loaded: nothing to make
  window->contentView()->addSubview(late);
  ASSERT_FALSE(late->tab());
  // canTake refuses a tab of another profile, so the offer is closed. Making a new tab then fails
  // because "Work" isn't loaded.
  late->setAdoptId(adoptId);  // set while in a window: taken at once, but of another profile
  EXPECT_FALSE(late->tab());
  EXPECT_TRUE(offered->closed()) << "a tab the view can't show isn't left unseen";
  engine::TabRef second = engine::ZozuvIzirTab::make(profile_);
  // Nothing is parked under t5, so the offer is adopted, and expectFirstShowFocus(true) is
  // recorded for it.
  auto adopting = mounted("t5", VeltoTabRegistry::offerTab(second));
  EXPECT_EQ(adopting->tab(), second);
  EXPECT_TRUE(VeltoTabRegistry::takeFirstShowFocusOfTab(second)) << "an adopted page takes focus when first shown";

  struct Case {
    const char* name;
    std::string key, adoptId;
  };
  // Each case falls through to a plain new tab: t1's tab is held by byKey until it closes, t3's
  // tab is closed, the link marks find no link tab and are cleared, and "other" is neither clone
  // nor restore.
  const Case cases[] = {{"taken already", "t1", adoptId}, {"closed while parked", "t3", ""}, {"never parked", "t9", "link:1"},
                         {"a malformed link mark", "t10", "link:-1"}, {"an unknown prefix", "t11", "other:7"}};
  byKey->closePage();  // else the next view with its key would take its tab from it
  for (const Case& c : cases) {
    auto view = mounted(c.key, c.adoptId);
    ASSERT_TRUE(view->tab()) << c.name;
    EXPECT_NE(view->tab(), parked);
    EXPECT_NE(view->tab(), offered);
    EXPECT_NE(view->tab(), closed);
    EXPECT_EQ(view->tab()->pendingURL(), "https://new.test/") << c.name;
  }
}

TEST_F(TabStartTest, TheLaunchTabGoesToTheViewOfItsIdWithWhatItsHolderHeard) {
  VeltoLaunchSequence::shared().setEngineRunning(true);
  // The engine is marked running only while the launch tab is started.
  VeltoWebView::startLaunchTab("launch-1", "https://first.test/", "");
  VeltoLaunchSequence::shared().setEngineRunning(false);
  engine::TabRef launch = VeltoTabParking::launchTab();
  ASSERT_TRUE(launch);
  engine::testing::setTitle(launch, "First");  // heard by the holder while no view has the tab
  idle();
  ASSERT_GT(VeltoTabParking::launchTabHolder()->heldCallCount(), 0u);

  // Until claimLaunchTab runs, the launch tab is not given to a view, even one with its key.
  auto other = mounted("launch-1");
  EXPECT_NE(other->tab(), launch) << "not claimed yet";
  other->closePage();
  VeltoTabParking::claimLaunchTab("launch-1", "https://first.test/", "");
  struct Titles : VeltoWebViewDelegate {
    std::vector<std::string> titles;
    void webViewEvent(VeltoWebView&, const std::string& event, const velto::Value& payload) override {
      // A title reaches the UI inside the navigation report.
      if (event != "navigation" || !payload["title"].isString() || payload["title"].asString().empty()) return;
      // Consecutive reports of the same title count once, so the vector holds what the UI would
      // see change.
      if (titles.empty() || titles.back() != payload["title"].asString()) titles.push_back(payload["title"].asString());
    }
  };
  auto titles = std::make_shared<Titles>();
  auto view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
  view->setDelegate(titles);
  view->setTransferKey(std::string("launch-1"));
  window->contentView()->addSubview(view);
  EXPECT_EQ(view->tab(), launch);
  idle();  // the navigation report goes at the end of the turn
  EXPECT_EQ(titles->titles, std::vector<std::string>{"First"});
  // Once a view takes it, no launch tab is left.
  EXPECT_FALSE(VeltoTabParking::launchTab());
}

TEST_F(TabStartTest, AUIReloadHandsEachLiveTabToTheSuccessorViewWithItsKey) {
  auto first = mounted("t1");
  auto keyless = mounted("");
  engine::TabRef tab = first->tab();
  engine::TabRef other = keyless->tab();
  ASSERT_TRUE(tab && other);
  // The reload notification marks views that have a key and a live tab as handing off, and only
  // those.
  foundation::NotificationCenter::defaultCenter().post({"RCTBridgeWillReloadNotification", nullptr, {}});
  EXPECT_TRUE(first->handingOff());
  EXPECT_FALSE(keyless->handingOff());

  // The old UI's views go; the tab with a key waits for the new view with the same key.
  first->removeFromSuperview();
  first.reset();
  keyless->removeFromSuperview();
  keyless.reset();
  // Removing a handing-off view parks its tab under its key; the keyless view's tab closes with
  // it.
  EXPECT_FALSE(tab->closed());
  EXPECT_TRUE(other->closed());
  EXPECT_EQ(VeltoTabParking::parkedKeys(), std::vector<std::string>{"t1"});
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), nullptr) << "a parked tab has no view";
  auto successor = mounted("t1");
  EXPECT_EQ(successor->tab(), tab);
  EXPECT_EQ(VeltoTabRegistry::viewForTab(tab), successor);
  EXPECT_FALSE(successor->handingOff());
  EXPECT_TRUE(VeltoTabParking::parkedKeys().empty());

  // A tab nobody takes back within 30 seconds is closed.
  foundation::NotificationCenter::defaultCenter().post({"RCTBridgeWillReloadNotification", nullptr, {}});
  successor->closePage();
  EXPECT_FALSE(tab->closed());
  foundation::RunLoop::main().advance(std::chrono::seconds(29));
  idle();
  EXPECT_FALSE(tab->closed());
  foundation::RunLoop::main().advance(std::chrono::seconds(2));
  idle();
  EXPECT_TRUE(tab->closed());
  EXPECT_TRUE(VeltoTabParking::parkedKeys().empty());
}

}  // namespace
