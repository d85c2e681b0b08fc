#include "uikit-adaptations/hover_engine.h"

#include <gtest/gtest.h>

#include "platform/appkit/event.h"
#include "platform/appkit/scroll_view.h"
#include "uikit-adaptations/adaptations_test_support.h"

namespace uikit {
namespace {

using appkit::NSPoint;
using velto::Value;

class HoverTest : public testing::AdaptationsTest {
 protected:
  runtime::Object& rctView() { return modules::ReactView::runtimeClass().classObject(); }
  Value takeCounts() { return rctView().send(hover::kTakeHoverCounts); }
  static Value::Object hovers() { return {{"onMouseEnter", true}, {"onMouseLeave", true}}; }
  // AppKit telling the view the pointer entered or left its tracking area, at a root point.
  void appKitReports(const std::shared_ptr<modules::ReactView>& view, bool entered, NSPoint p) {
    appkit::NSEvent::setMouseLocationForTesting(window->convertPointToScreen(inWindow(p)));
    auto e = appkit::NSEvent::enterExitEvent(entered ? appkit::NSEventType::mouseEntered
                                                     : appkit::NSEventType::mouseExited,
                                             inWindow(p), 0, 0, window->windowNumber(), view->trackingArea);
    view->send(entered ? appkit::sel::mouseEntered : appkit::sel::mouseExited, e);
    idle();
  }
};

TEST_F(HoverTest, ThePointerEntersAndLeavesAndARepeatedEnterSendsNothing) {
  auto view = make(2, 0, box(50, 50, 100, 100, hovers()));
  movePointer({100, 100});
  movePointer({300, 250});
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"2 onMouseEnter", "2 onMouseLeave"}));
  movePointer({100, 100});
  appKitReports(view, true, {101, 101});  // AppKit again, while the view is hovered in its window
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"2 onMouseEnter"}));
  EXPECT_TRUE(view->hasMouseOver);
}

TEST_F(HoverTest, TakingAwayBothHandlersSendsNoLeave) {
  auto view = make(2, 0, box(50, 50, 100, 100, hovers()));
  movePointer({100, 100});
  takeEvents();
  ui().updateView(2, {{"onMouseEnter", nullptr}, {"onMouseLeave", nullptr}});
  idle();
  movePointer({300, 250});
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_FALSE(view->hasMouseOver);
  EXPECT_TRUE(view->trackingAreas().empty());
}

TEST_F(HoverTest, NoEnterWhileAButtonIsDownTheReleaseEnters) {
  make(2, 0, box(50, 50, 100, 100, hovers()));
  appkit::testing::drag(window, inWindow({300, 250}), inWindow({100, 100}), 4);
  // The drag's own steps run the passes: the view under the pressed button isn't entered.
  std::vector<std::string> during;
  for (int i = 0; i < 8 && during.empty(); ++i) {
    foundation::RunLoop::main().runOnce();
    if (appkit::NSEvent::pressedMouseButtons() != 0) during = events;
  }
  EXPECT_TRUE(during.empty());
  idle();
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"2 onMouseEnter"}));
}

TEST_F(HoverTest, AClippedEnterWaitsForTheVisiblePartAndCountsOnce) {
  // The row sticks out of its 100-point list on the right; the pointer arrives in that part.
  make(2, 0, box(50, 50, 100, 100));
  auto row = make(3, 2, box(0, 0, 200, 40, hovers()));
  rctView().send(hover::kSetConsentEpoch, std::string("e1"));
  appKitReports(row, true, {200, 60});
  EXPECT_TRUE(takeEvents().empty());
  movePointer({210, 60});  // still outside: a failed retry doesn't count again
  EXPECT_TRUE(takeEvents().empty());
  movePointer({120, 60});
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"3 onMouseEnter"}));
  EXPECT_EQ(takeCounts(), Value::object({{"e1", Value::object({{"clipped", 1}})}}));
  EXPECT_EQ(takeCounts(), Value::object());
  // Without an epoch nothing is counted.
  rctView().send(hover::kSetConsentEpoch, std::string());
  movePointer({300, 250});
  appKitReports(row, true, {200, 60});
  EXPECT_EQ(takeCounts(), Value::object());
}

TEST_F(HoverTest, CountsKeepOnlyTheRecentEpochsWhenNobodyTakesThem) {
  make(2, 0, box(50, 50, 100, 100));
  auto row = make(3, 2, box(0, 0, 200, 40, hovers()));
  for (int i = 0; i < 70; ++i) {
    rctView().send(hover::kSetConsentEpoch, "epoch" + std::to_string(i));
    movePointer({200, 60});   // AppKit reports an enter over the clipped part
    movePointer({300, 250});  // and the exit: the waiting spell ends
  }
  Value counts = takeCounts();
  ASSERT_EQ(counts.asObject().size(), hover::kKeptEpochs);
  EXPECT_TRUE(counts["epoch5"].isNull());
  EXPECT_EQ(counts["epoch69"], Value::object({{"clipped", 1}}));
}

TEST_F(HoverTest, AWindowMovedUnderAStillPointerLeavesOnTheNextPass) {
  make(2, 0, box(50, 50, 100, 100, hovers()));
  movePointer({100, 100});
  takeEvents();
  window->setFrameOrigin({700, 500});
  rctView().send(hover::kMarkHoverDirty);
  rctView().send(hover::kMarkHoverDirty);  // one pass for both
  idle();
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"2 onMouseLeave"}));
}

// A list of rows in a plain scroll view, scrolled under a still pointer.
class ScrollHoverTest : public HoverTest {
 protected:
  void SetUp() override {
    HoverTest::SetUp();
    auto made = scrolledRows(1000, {}, 10, hovers());
    scroll = made.scroll;
    rows = made.rows;
    movePointer({100, 50});  // over row 0
    takeEvents();
  }
  void scrollBy(double dy) { AdaptationsTest::scrollBy(*scroll, dy); }
  // The row under the pointer now.
  std::shared_ptr<modules::ReactView> rowUnderPointer() {
    appkit::NSPoint p = window->convertPointFromScreen(appkit::NSEvent::mouseLocation());
    for (const auto& row : rows)
      if (row->convertRectToView(row->bounds(), nullptr).contains(p)) return row;
    return nullptr;
  }
  std::string tagOf(const std::shared_ptr<modules::ReactView>& v) { return v ? std::to_string(v->reactTag()) : "none"; }
  std::shared_ptr<appkit::NSScrollView> scroll;
  std::vector<std::shared_ptr<modules::ReactView>> rows;
};

TEST_F(ScrollHoverTest, TheRowScrolledAwayLeavesAtOnceTheArrivingRowEntersOnceTheListStops) {
  auto before = rowUnderPointer();
  ASSERT_TRUE(before && before->hasMouseOver);
  scrollBy(100);
  auto arriving = rowUnderPointer();
  ASSERT_TRUE(arriving && arriving != before);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{tagOf(before) + " onMouseLeave"});
  wait(0.03);
  EXPECT_TRUE(takeEvents().empty()) << "the list is still moving";
  wait(0.05);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{tagOf(arriving) + " onMouseEnter"});
  // A pointer that moves while the list moves decides at once.
  scrollBy(100);
  takeEvents();
  movePointer({100, 52});
  rctView().send(hover::kMarkHoverDirty);
  idle();
  EXPECT_EQ(takeEvents(), std::vector<std::string>{tagOf(rowUnderPointer()) + " onMouseEnter"});
}

TEST_F(ScrollHoverTest, HoldsLongerThanAThirdOfASecondAreCountedUnderTheirFirstEpoch) {
  struct Case {
    const char* name;
    int steps;  // scrolls 30 ms apart
    Value counts;
  };
  const Case cases[] = {
      {"a short hold", 5, Value::object()},
      {"a long hold", 14, Value::object({{"before", Value::object({{"holds", 1}})}})},
  };
  for (const Case& c : cases) {
    rctView().send(hover::kSetConsentEpoch, std::string("before"));
    scrollBy(100);
    // AppKit reports the row that arrives while the list moves: the engine holds it.
    auto arriving = rowUnderPointer();
    ASSERT_TRUE(arriving);
    appKitReports(arriving, true, {100, 50});
    rctView().send(hover::kSetConsentEpoch, std::string("after"));
    for (int i = 1; i < c.steps; ++i) {
      wait(0.03);
      scrollBy(i % 2 ? 1 : -1);
    }
    wait(0.2);
    EXPECT_EQ(takeCounts(), c.counts) << c.name;
  }
}

}  // namespace
}  // namespace uikit
