#include "host/windows/pixel_grid.h"

#include <gtest/gtest.h>

#include "host/windows/interface_scale.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/user_defaults.h"
#include "platform/modules/layout_config.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"

namespace {

using appkit::NSRect;
using velto_windows::testing::WindowsTest;

class PixelGridTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // A Retina screen with a standard one to its right.
    appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                                  {NSRect::make(1440, 0, 1920, 1080), NSRect::make(1440, 0, 1920, 1080), 1, "Desk"}});
    token_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "VeltoInterfaceScaleDidSettle", nullptr, [this](const foundation::Notification&) { ++settled_; });
  }
  void TearDown() override {
    foundation::NotificationCenter::defaultCenter().removeObserver(token_);
    runtime_.stop();
    modules::LayoutConfig::setPointScaleFactor(0);
    foundation::UserDefaults::standard().removeObjectForKey("interfaceScale");
    appkit::NSScreen::resetScreens();
    WindowsTest::TearDown();
  }
  // A shown window at the frame whose content is a UI root the interface scale follows.
  appkit::WindowRef windowWithRoot(NSRect frame) {
    auto window = appkit::NSWindow::make(frame, appkit::NSWindowStyleMask::titled);
    auto root = modules::RootView::make("main", {}, NSRect::make(0, 0, frame.size.width, frame.size.height));
    runtime_.uiManager().registerRootView(root);
    window->setContentView(root);
    window->orderFront(nullptr);
    window->setOcclusionStateForTesting(2);  // visible
    VeltoInterfaceScale::rootAttached(root);
    return window;
  }
  float grid() {
    idle();
    return modules::LayoutConfig::pointScaleFactor();
  }

  modules::UIRuntime runtime_{{modules::ModuleClass::of<VeltoPixelGridModule>("VeltoPixelGridModule")}};
  foundation::NotificationCenter::ObserverToken token_{};
  int settled_ = 0;
};

TEST_F(PixelGridTest, TheGridFollowsTheCoarsestShownRootWindowTimesTheInterfaceScale) {
  runtime_.start();
  EXPECT_EQ(grid(), 0) << "no window shows a root yet";

  // Changing the grid lays the UI out anew and, once that was mounted, settles the scale once.
  auto retina = windowWithRoot(NSRect::make(100, 100, 800, 600));
  EXPECT_EQ(grid(), 2);
  EXPECT_EQ(settled_, 1);

  // A window without a root doesn't count; a shown root window on the standard screen does.
  auto plain = appkit::NSWindow::make(NSRect::make(1600, 100, 400, 300), appkit::NSWindowStyleMask::titled);
  plain->orderFront(nullptr);
  plain->setOcclusionStateForTesting(2);
  EXPECT_EQ(grid(), 2);
  auto standard = windowWithRoot(NSRect::make(1600, 100, 800, 600));
  EXPECT_EQ(grid(), 1);
  EXPECT_EQ(settled_, 2);

  // Hidden windows count only while no root window is shown (a hidden one is no longer visible).
  standard->orderOut(nullptr);
  standard->setOcclusionStateForTesting(0);
  EXPECT_EQ(grid(), 2);
  retina->orderOut(nullptr);
  retina->setOcclusionStateForTesting(0);
  EXPECT_EQ(grid(), 1);

  // The interface scale multiplies the grid: with 1.25 a device pixel is 1 / 2.5 UI points.
  retina->orderFront(nullptr);
  VeltoInterfaceScale::setScale(1.25);
  EXPECT_EQ(grid(), 2.5f);
  auto* module = dynamic_cast<VeltoPixelGridModule*>(runtime_.module("VCPixelGrid").get());
  ASSERT_TRUE(module);
  EXPECT_EQ(module->applied(), 2.5);

  // Once the UI runtime stops, the module follows nothing.
  runtime_.stop();
  idle();
  VeltoInterfaceScale::setScale(1);
  EXPECT_EQ(grid(), 2.5f);
}

}  // namespace
