/*
 * Tests opening app windows on the early-window fixture. The content-view maker records each id it
 * builds a view for, and the window maker makes a normal engine browser window. One case shows an
 * early window for w1 and checks that opening w1 claims it, places the root directly below the
 * cover and sizes it to the host, and that a second open gets a window of its own. The other
 * checks that a link mark claims only the early small window of its own link.
 */
#include "host/neighbours/window_host.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "host/early_window_test_support.h"
#include "host/page_view/tab_parking.h"
#include "host/page_view/tab_registry.h"
#include "host/page_view/velto_web_view.h"

namespace {

using velto::Value;
using namespace velto_early_window;
using velto_host::testing::EarlyWindowTest;

class OpenAppWindowTest : public EarlyWindowTest {
 protected:
  void SetUp() override {
    EarlyWindowTest::SetUp();
    // Parking is reset before and after each test, so link tabs from one test can't be seen by the
    // next.
    VeltoTabParking::resetForTesting();
    WindowHost::makeContentView() = [this](const std::string& id) {
      made_.push_back(id);
      return appkit::NSView::make();
    };
    WindowHost::makeWindow() = [this] {
      auto core = engine_->newBrowserWindow(engine_->defaultProfile(), "normal");
      return core->window();
    };
  }
  void TearDown() override {
    // Makers are cleared so that later tests start with none registered.
    WindowHost::makeContentView() = nullptr;
    WindowHost::makeWindow() = nullptr;
    VeltoTabParking::resetForTesting();
    EarlyWindowTest::TearDown();
  }

  // Shows the early window of w1 from a layout that fits it.
  EarlyShownRef showEarly() {
    auto session = oneWindowSession("https://a.example/");
    // A layout for w1 that the early window accepts, with w1's state taken from the session.
    gLayouts = Value::Object{{"w1", Value::object({{"page", Value::array({200, 50, 10, 10})},
                                                   {"card", Value::array({190, 40, 0, 0})},
                                                   {"state", *StateOf(*session, "w1")}})}};
    EXPECT_TRUE(VeltoEarlyWindow::canShowWindow("w1", session));
    EXPECT_TRUE(VeltoEarlyWindow::showWindow("w1", velto::parseJSON("[100,100,1000,700]").value(), std::nullopt, "t1",
                                             "", Value::Object{{"dark", false}}, nullptr));
    // Null when the early window wasn't shown, which the callers' ASSERT_TRUE catches.
    return Shown().empty() ? nullptr : Shown().back();
  }

  std::vector<std::string> made_;
};

TEST_F(OpenAppWindowTest, TakesOverTheEarlyWindowOfItsIdWithTheRootBelowTheCover) {
  auto record = showEarly();
  ASSERT_TRUE(record);
  auto window = WindowHost::openAppWindow("w1", std::nullopt);
  EXPECT_EQ(window, record->window);
  EXPECT_TRUE(record->claimed);
  auto host = engine::ZozuvIzirWindow::forNSWindow(window)->hostView();
  auto root = record->root.lock();
  ASSERT_TRUE(root);
  auto subviews = host->subviews();
  auto at = [&](const appkit::ViewRef& v) { return std::find(subviews.begin(), subviews.end(), v) - subviews.begin(); };
  // Subviews run back to front, so an index one less than the cover's means directly beneath it.
  EXPECT_EQ(at(root) + 1, at(record->cover)) << "directly below the cover";
  EXPECT_EQ(root->frame(), host->bounds());

  // Another id, or the same one again: a window of its own.
  auto other = WindowHost::openAppWindow("w1", std::nullopt);
  // w1's early window is already claimed, so this open falls through to the window maker, and the
  // content maker is asked for w1 a second time.
  ASSERT_TRUE(other);
  EXPECT_NE(other, window);
  EXPECT_TRUE(other->contentView());
  EXPECT_EQ(made_, (std::vector<std::string>{"w1", "w1"}));
}

TEST_F(OpenAppWindowTest, ALinkMarkTakesOverTheEarlySmallWindowOfThatLink) {
  load("");
  VeltoWebView::startLinkTabs({"https://a.example/"}, "");
  auto tab = VeltoTabParking::firstLinkTab();
  std::string mark = VeltoTabParking::linkMarkForTab(tab);
  ASSERT_TRUE(VeltoEarlyWindow::showRiredoWindowForLink(tab, mark, "https://a.example/",
                                                        velto::parseJSON("[100,100,900,640]").value(), "",
                                                        Value::Object{{"dark", false}}, {}, ""));
  auto record = Shown().back();
  // A different link mark finds no early window of its own and gets a new window, so the shown
  // record stays unclaimed.
  EXPECT_NE(WindowHost::openAppWindow("link:other", std::nullopt), record->window);
  EXPECT_FALSE(record->claimed);
  EXPECT_EQ(WindowHost::openAppWindow(mark, std::nullopt), record->window);
  EXPECT_TRUE(record->claimed);
}

}  // namespace
