/*
 * Tests the page cursor watch by calling OnMouseMoved directly with events at y 150. The 400 by
 * 300 window holds, from left to right: a page view (0–200), a plain view (200–300), a view that
 * overrides resetCursorRects (300–350) and a text view (350–400). Events sent through VeltoEvents
 * are collected in sent_. Each test starts with the cursors and counters reset.
 */
#include "host/diagnostics/page_cursor.h"

#include <gmock/gmock.h>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/windows/window_controller.h"
#include "host/velto_events.h"
#include "platform/appkit/text_view.h"
#include "platform/engine/page_view.h"

namespace velto_host::page_cursor {
namespace {

using appkit::NSCursor;
using appkit::NSView;

// A view of the app's that manages its own cursor rectangles.
runtime::Class& OwnCursorViewClass() {
  // Registered once per process. The empty resetCursorRects is enough for OverridesCursorHandling
  // to see an override.
  static runtime::Class& cls = [] () -> runtime::Class& {
    auto& c = runtime::Class::named("TestOwnCursorView", &NSView::runtimeClass());
    c.method(runtime::Selector<void()>("resetCursorRects"), [](runtime::Object&) {});
    return c;
  }();
  return cls;
}

// A browser window 400 x 300: a page on the left half, the app's own views on the right.
class PageCursorTest : public velto_host::diagnostics::DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    NSCursor::resetForTesting();
    // Zeroes counters left over from earlier tests; the window argument is not used.
    PageCursorDev(nullptr, "reset");
    VeltoEvents::setSender([this](const std::string& name, const velto::Value& data) { sent_.push_back({name, data}); },
                           "engine");
    window_ = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    // The window controller makes the window count as an app surface.
    VeltoWindowController::attach(window_, std::make_shared<VeltoWindowController>(nullptr));
    auto page = std::make_shared<NSView>(engine::ZozuvIzirPageView::renderViewClass());
    page->setFrame({{0, 0}, {200, 300}});
    window_->contentView()->addSubview(page);
    auto plain = NSView::make({{200, 0}, {100, 300}});
    window_->contentView()->addSubview(plain);
    auto own = std::make_shared<NSView>(OwnCursorViewClass());
    own->setFrame({{300, 0}, {50, 300}});
    window_->contentView()->addSubview(own);
    auto text = std::make_shared<appkit::NSTextView>();
    text->setFrame({{350, 0}, {50, 300}});
    window_->contentView()->addSubview(text);
    window_->orderFront(nullptr);
  }
  void TearDown() override {
    VeltoEvents::setSender(nullptr, "engine");
    NSCursor::resetForTesting();
    DiagnosticsTest::TearDown();
  }
  void moveTo(double x) {
    OnMouseMoved(appkit::NSEvent::mouseEvent(appkit::NSEventType::mouseMoved, {x, 150}, 0, 1.0, window_->windowNumber(), 0));
  }

  appkit::WindowRef window_;
  std::vector<std::pair<std::string, velto::Value>> sent_;
};

TEST_F(PageCursorTest, AnInvisibleCursorOverAnAppViewBecomesTheCursorThatViewWants) {
  struct Case {
    double x;
    const char* wanted;
  } cases[] = {{250, "arrow"}, {325, "arrow"}, {375, "iBeam"}};
  // At 325 the view that handles its own cursor still gets the arrow because the cursor was
  // invisible. At 375 the text view asks for the I-beam.
  for (const auto& c : cases) {
    // Hides the cursor again before each move, because the previous restore made a visible cursor
    // current.
    PageCursorDev(window_, "hide");
    moveTo(c.x);
    EXPECT_EQ(CursorName(NSCursor::currentCursor()), c.wanted) << c.x;
  }
  std::string line = PageCursorDev(window_, "");
  // Three restores, all from the hidden cursor, the last one over the text view.
  EXPECT_EQ(line, "cursor iBeam, restores 3 (hidden 3), covered page cursors held 0, last restore hidden -> iBeam over "
                  "NSTextView");
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].first, "engine.cursorRestored");
  EXPECT_TRUE(sent_[0].second["hidden"].asBool());
  // The consent stamp adds an epoch to the event data.
  EXPECT_TRUE(sent_[0].second.asObject().contains("epoch"));
  EXPECT_EQ(PageCursorDev(window_, "reset"),
            "cursor iBeam, restores 0 (hidden 0), covered page cursors held 0, last restore none");
}

TEST_F(PageCursorTest, NothingChangesOverPagesWhileTheArrowShowsOrForOtherCursors) {
  // The arrow is current, so OnMouseMoved returns at once.
  moveTo(250);  // the arrow shows
  PageCursorDev(window_, "hide");
  // The hit lies inside the page view, so the hidden cursor stays.
  moveTo(100);  // over the page
  EXPECT_EQ(CursorName(NSCursor::currentCursor()), "hidden");
  // Visible but never recorded as a page's cursor, so it is not replaced over the plain view.
  NSCursor::crosshairCursor()->set();  // not a page's cursor the watch saw
  moveTo(250);
  EXPECT_EQ(CursorName(NSCursor::currentCursor()), "crosshair");
  EXPECT_EQ(Restores(), 0u);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(PageCursorTest, CursorNames) {
  EXPECT_EQ(CursorName(nullptr), "none set");
  EXPECT_EQ(CursorName(NSCursor::pointingHandCursor()), "pointingHand");
  auto opaque = std::make_shared<appkit::CGImage>(1, 1, std::vector<uint8_t>{0, 0, 0, 255});
  auto big = std::make_shared<NSCursor>(appkit::NSImage::withCGImage(opaque, {24, 32}));
  EXPECT_EQ(CursorName(big), "other 24x32");
  // Under 1 point wide, so it counts as invisible without its opaque pixel being read.
  auto empty = std::make_shared<NSCursor>(appkit::NSImage::withCGImage(opaque, {0.5, 10}));
  EXPECT_EQ(CursorName(empty), "hidden");
}

}  // namespace
}  // namespace velto_host::page_cursor
