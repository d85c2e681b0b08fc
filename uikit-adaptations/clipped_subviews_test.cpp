#include "uikit-adaptations/clipped_subviews.h"

#include <gtest/gtest.h>

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"
#include "uikit-adaptations/adaptations_test_support.h"

namespace uikit {
namespace {

// 30 rows of 100 points in a list that hides its clipped subviews, in a 200-point scroll view.
class ClippedSubviewsTest : public testing::AdaptationsTest {
 protected:
  void SetUp() override {
    AdaptationsTest::SetUp();
    auto made = scrolledRows(3000, {{"removeClippedSubviews", true}}, 30);
    scroll = made.scroll;
    list = made.list;
    rows = made.rows;
  }
  void scrollBy(double dy) { AdaptationsTest::scrollBy(*scroll, dy); }
  int shown() {
    int n = 0;
    for (const auto& r : rows) n += !r->isHidden();
    return n;
  }
  // A row in sight now, and the one farthest from it.
  std::pair<std::shared_ptr<modules::ReactView>, std::shared_ptr<modules::ReactView>> nearAndFar() {
    appkit::NSRect visible = scroll->contentView()->bounds();
    for (const auto& r : rows) {
      appkit::NSRect f = list->convertRectToView(r->frame(), scroll->contentView().get());
      if (f.minY() <= visible.minY() + 50 && f.maxY() >= visible.minY() + 50) {
        return {r, r->frame().minY() < 1500 ? rows.back() : rows.front()};
      }
    }
    return {nullptr, nullptr};
  }
  std::shared_ptr<appkit::NSScrollView> scroll;
  std::shared_ptr<modules::ReactView> list;
  std::vector<std::shared_ptr<modules::ReactView>> rows;
};

TEST_F(ClippedSubviewsTest, ScrollsHideFarRowsShortScrollsAndLayoutChangeNothing) {
  EXPECT_EQ(shown(), 30) << "nothing is hidden before a scroll";
  scrollBy(150);
  EXPECT_EQ(shown(), 7) << "the 200 visible points and 300 on each side";
  auto [near, far] = nearAndFar();
  ASSERT_TRUE(near);
  EXPECT_FALSE(near->isHidden());
  EXPECT_TRUE(far->isHidden());
  EXPECT_EQ(far->superview(), list) << "hidden, still mounted";
  scrollBy(60);
  EXPECT_EQ(shown(), 7) << "a scroll of less than 100 points runs no pass";
  // A layout pass reveals only: the row the short scroll brought near shows, none hides.
  ui().updateView(3, {{"width", 190}});
  ui().performMounting();
  idle();
  EXPECT_EQ(shown(), 8);
}

TEST_F(ClippedSubviewsTest, TheUIsOwnHiddenStateAndTheFocusedRowSurvive) {
  scrollBy(150);
  auto [near, far] = nearAndFar();
  // The UI hides a clipped row; a pass that unclips it leaves it hidden.
  far->setHidden(true);
  // The first responder's row is never hidden, however far it goes.
  auto editor = appkit::NSTextView::make({{0, 0}, {10, 10}});
  near->addSubview(editor);
  window->makeFirstResponder(editor);
  scrollBy(1500);
  EXPECT_FALSE(near->isHidden());
  scrollBy(-1500);
  EXPECT_TRUE(far->isHidden());
  // Turning the behaviour off shows every row at once, but the UI's hidden one.
  ui().updateView(3, {{"removeClippedSubviews", false}});
  EXPECT_EQ(shown(), 29);
  far->setHidden(false);
  EXPECT_EQ(shown(), 30);
}

}  // namespace
}  // namespace uikit
