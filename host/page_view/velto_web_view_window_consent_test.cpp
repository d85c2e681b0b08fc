#include <gtest/gtest.h>

#include <chrono>

#include "host/launch_sequence.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/velto_web_view.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/windows_test_support.h"
#include "platform/engine/engine_testing.h"

namespace {

using velto_windows::testing::Lines;
using velto_windows::testing::WindowsTest;

class WindowConsentTest : public WindowsTest {
 protected:
  void TearDown() override {
    engine::testing::answerFirstAdoptionInNewWindows(std::nullopt);
    WindowsTest::TearDown();
  }
  std::shared_ptr<VeltoWindowController> window(const std::string& id) {
    auto controller = appWindow();
    controller->setAppWindowId(id);
    return controller;
  }
  // A view with the key mounted in the window's host view; it takes its tab as it arrives.
  std::shared_ptr<VeltoWebView> mount(const std::shared_ptr<VeltoWindowController>& controller, const std::string& key) {
    auto view = VeltoWebView::make(controller->coreWindow()->hostView()->bounds());
    view->setInitialURL("https://new.test/");
    view->setTransferKey(key);
    view->setDelegate(log_);
    controller->coreWindow()->hostView()->addSubview(view);
    views_.push_back(view);
    return view;
  }
  // Takes the engine window's pending answer off its list, so it answers as it would again.
  void dropAnswer(const std::shared_ptr<VeltoWindowController>& controller) {
    controller->coreWindow()->adoptTab(engine::ZozuvIzirTab::make(profile_));
  }
  void advance(std::chrono::milliseconds by) {
    foundation::RunLoop::main().advance(by);
    idle();
  }
};

TEST_F(WindowConsentTest, ANewViewsTabOpensInItsEngineWindow) {
  auto w1 = window("w1");
  auto view = mount(w1, "k");
  ASSERT_TRUE(view->tab());
  EXPECT_EQ(VeltoWindowController::holding(view->tab()), w1);
  EXPECT_EQ(view->tab()->view()->superview().get(), view.get());
}

// A tab moving to a view in another window goes into that window once it takes it; a window that
// keeps saying "not now" is asked again, slowly, for a bounded time, and then counts as refusing:
// the UI hears "transferRefused" and the view asks again when the window can take tabs.
TEST_F(WindowConsentTest, AMovedTabWaitsForTheWindowsConsentForABoundedTime) {
  struct Case {
    const char* name;
    bool windowMakesUpItsMind;
  };
  for (const Case& c : {Case{"takes it after a while", true}, Case{"never makes up its mind", false}}) {
    SCOPED_TRACE(c.name);
    auto w1 = window("w1");
    auto w2 = window("w2");
    auto first = mount(w1, "k");
    engine::TabRef tab = first->tab();
    ASSERT_TRUE(tab);
    VeltoWebView::prepareTransfer("k");
    idle();
    engine::testing::answerNextAdoption(w2->coreWindow(), 2);
    auto second = mount(w2, "k");
    idle();
    advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(second->tab());
    EXPECT_EQ(first->tab(), tab) << "the tab stays where it is meanwhile";
    log_->take();
    if (c.windowMakesUpItsMind) {
      dropAnswer(w2);
      advance(std::chrono::milliseconds(50));
    } else {
      advance(std::chrono::seconds(30));
      EXPECT_EQ(log_->take(), (Lines{R"(transferRefused {"from":"w1"})"}));
      EXPECT_FALSE(second->tab());
      advance(std::chrono::seconds(5));
      EXPECT_EQ(log_->take(), Lines{}) << "no more asking until the window can take tabs";
      dropAnswer(w2);
      engine::testing::tellCanTakeTabs(w2->coreWindow());
      idle();
    }
    EXPECT_EQ(second->tab(), tab);
    EXPECT_FALSE(first->tab());
    EXPECT_FALSE(tab->closed());
    EXPECT_EQ(VeltoWindowController::holding(tab), w2);
    VeltoWebView::releaseTransfer("k");
    idle();
    views_.clear();
    idle();
  }
}

TEST_F(WindowConsentTest, ARefusedOfferWaitsParkedUnderTheViewsKey) {
  auto w1 = window("w1");
  auto stray = VeltoWindowController::strayWindowForProfile(profile_);
  engine::TabRef offered = stray->coreWindow()->openTab("https://offered.test/", profile_, false);
  std::string adoptId = VeltoTabRegistry::offerTab(offered, "tab");
  engine::testing::answerNextAdoption(w1->coreWindow(), 0);
  auto view = VeltoWebView::make(w1->coreWindow()->hostView()->bounds());
  view->setTransferKey("k");
  view->setAdoptId(adoptId);
  view->setDelegate(log_);
  w1->coreWindow()->hostView()->addSubview(view);
  views_.push_back(view);
  idle();
  EXPECT_FALSE(view->tab());
  EXPECT_EQ(VeltoTabParking::parkedTabForKey("k"), offered);
  EXPECT_EQ(log_->take(), (Lines{R"(transferRefused {"from":""})"})) << "a stray window has no app window id";
  dropAnswer(w1);
  engine::testing::tellCanTakeTabs(w1->coreWindow());
  idle();
  EXPECT_EQ(view->tab(), offered);
  EXPECT_EQ(VeltoWindowController::holding(offered), w1);
}

// Closing a window whose tab is being moved parks the tab, moves it into a stray window, and the
// view that mounts with its key in another window takes it from there; the emptied stray window
// goes.
TEST_F(WindowConsentTest, AClosingWindowKeepsItsTabInTransferForTheNextView) {
  auto w1 = window("w1");
  auto first = mount(w1, "k");
  engine::TabRef tab = first->tab();
  VeltoWebView::prepareTransfer("k");
  idle();
  VeltoChromeWindowHost::closeWindow(w1->coreWindow()->window());
  idle();
  EXPECT_TRUE(w1->coreWindow()->isClosed());
  EXPECT_FALSE(tab->closed());
  auto stray = VeltoWindowController::holding(tab);
  ASSERT_TRUE(stray);
  EXPECT_TRUE(stray->stray());
  EXPECT_EQ(VeltoTabParking::parkedTabForKey("k"), tab);

  auto w2 = window("w2");
  auto second = mount(w2, "k");
  idle();
  EXPECT_EQ(second->tab(), tab);
  EXPECT_EQ(VeltoWindowController::holding(tab), w2);
  EXPECT_TRUE(stray->coreWindow()->isClosed());
}

TEST_F(WindowConsentTest, TheLaunchTabStartsInAStrayWindowAndMovesToTheViewThatClaimsIt) {
  VeltoWebView::startLaunchTab("launch", "https://launch.test/", "");
  engine::TabRef tab = VeltoTabParking::launchTab();
  ASSERT_TRUE(tab);
  auto stray = VeltoWindowController::holding(tab);
  ASSERT_TRUE(stray);
  EXPECT_TRUE(stray->stray());
  VeltoTabParking::claimLaunchTab("launch", "https://launch.test/", "");
  auto w1 = window("w1");
  auto view = mount(w1, "launch");
  idle();
  EXPECT_EQ(view->tab(), tab);
  EXPECT_EQ(VeltoWindowController::holding(tab), w1);
  EXPECT_TRUE(stray->coreWindow()->isClosed());
}

}  // namespace
