// The native views outside any UI: each made as the framework makes it, placed in a window of the
// AppKit stand-in and driven through its props and appkit::testing.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "shell/views/activity_spinner.h"

namespace {

using appkit::NSRect;

class ViewsTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
  }
  void TearDown() override {
    window->close();
    window.reset();
    VirtualTimeTest::TearDown();
  }
  template <typename V>
  std::shared_ptr<V> make(NSRect frame) {
    auto view = std::make_shared<V>(nullptr);
    view->setFrame(frame);
    return view;
  }
  appkit::WindowRef window;
};

TEST_F(ViewsTest, TheSpinnerTurnsOnceInAWindowAndKeepsOneTrackAndRing) {
  auto spinner = make<views::ActivitySpinner>({{0, 0}, {20, 20}});
  spinner->setFrameSize({24, 24});
  spinner->setFrameSize({20, 20});
  EXPECT_EQ(spinner->ring->animationForKey(views::ActivitySpinner::kRotationKey), nullptr);
  window->contentView()->addSubview(spinner);
  auto turn = spinner->ring->animationForKey(views::ActivitySpinner::kRotationKey);
  ASSERT_NE(turn, nullptr);
  spinner->removeFromSuperview();
  window->contentView()->addSubview(spinner);
  EXPECT_EQ(spinner->ring->animationForKey(views::ActivitySpinner::kRotationKey), turn);
  ASSERT_EQ(spinner->layer()->sublayers().size(), 2u);
  EXPECT_EQ(spinner->layer()->sublayers()[0], spinner->track);
  EXPECT_EQ(spinner->ring->strokeEnd, 0.72);
  EXPECT_NEAR(spinner->track->strokeColor->alpha, spinner->ring->strokeColor->alpha * 0.18, 1e-9);
  EXPECT_EQ(spinner->hitTest({10, 10}), nullptr);
  EXPECT_NE(spinner->ring->contents, nullptr);
}

}  // namespace
