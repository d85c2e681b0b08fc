/*
 * Tests the hover check on arranged browser windows: each case builds a 400 x 300 window with a
 * page view, sets the app's activity, the key window, covering views and the first responder, then
 * calls `Probe` at a point and compares the reason and the facts it reports. Other tests call
 * `CoverSizeOver`, `MenuShown` with `MenuWindowName`, and `IsProblem` directly. The dev flags
 * `gDevHalfActive` and `gDevMenuActive` are globals, so `TearDown` clears them before the next
 * case or test.
 */
#include "host/diagnostics/hover_check.h"

#include <gmock/gmock.h>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/windows/window_controller.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"
#include "platform/modules/react_view.h"

namespace velto_host::hover_probe {
namespace {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::NSView;
using appkit::ViewRef;
using appkit::WindowRef;

// A page view that ignores pointer moves, as the engine's does while its window is inactive.
runtime::Class& IgnoringPageClass() {
  // The static local builds and registers the subclass once; later calls return the same class. It
  // derives from the engine's render-view class, so the only difference from a normal page is that
  // `shouldIgnoreMouseEvent:` answers true.
  static runtime::Class& cls = [] () -> runtime::Class& {
    auto& c = runtime::Class::named("TestIgnoringRenderView", &engine::ZozuvIzirPageView::renderViewClass());
    c.method(runtime::Selector<bool(const appkit::EventRef&)>("shouldIgnoreMouseEvent:"),
             [](runtime::Object&, const appkit::EventRef&) { return true; });
    return c;
  }();
  return cls;
}

// One browser window of 400 x 300 with a page in its left half (0..200 x 0..300) and an empty
// area on the right.
class HoverCheckTest : public velto_host::diagnostics::DiagnosticsTest {
 protected:
  // The controller gets a root view that is never added to the content view, so pages and covers
  // go straight into the content view. `orderFront` puts the window on screen before any probe
  // reads it.
  void SetUp() override {
    DiagnosticsTest::SetUp();
    window_ = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    auto controller = std::make_shared<VeltoWindowController>(nullptr);
    controller->rootView = NSView::make({{0, 0}, {400, 300}});
    VeltoWindowController::attach(window_, controller);
    window_->contentView()->setFrame({{0, 0}, {400, 300}});
    window_->orderFront(nullptr);
  }
  void TearDown() override {
    // A case may set either dev flag; clearing them here keeps one case's flag from changing the
    // verdict of the next.
    gDevHalfActive = gDevMenuActive = false;
    window_->close();
    window_.reset();
    DiagnosticsTest::TearDown();
  }

 public:
  // The page fills the left half, so `onPage()` (100, 150) hits it and `offPage()` (300, 150)
  // falls in the empty right half.
  ViewRef addPage(bool ignoresMoves) {
    auto page = std::make_shared<NSView>(ignoresMoves ? IgnoringPageClass() : engine::ZozuvIzirPageView::renderViewClass());
    page->setFrame({{0, 0}, {200, 300}});
    window_->contentView()->addSubview(page);
    return page;
  }
  // The app is marked active before the window is made key, so both facts hold by the time a probe
  // reads them.
  void makeKey() {
    SetAppActive(true);
    window_->makeKeyWindow();
  }
  NSPoint onPage() const { return {100, 150}; }
  NSPoint offPage() const { return {300, 150}; }

  WindowRef window_;
};

// Each row names an arrangement, the point's expected `overPage` fact, whether the probe is for a
// click, and the expected reason.
TEST_F(HoverCheckTest, EachReasonOfTheTableOnItsArrangement) {
  struct Case {
    const char* name;
    std::function<void(HoverCheckTest&)> arrange;
    bool overPage;
    bool click;
    HoverReason reason;
  } cases[] = {
      {"no page, not key", [](HoverCheckTest&) {}, false, false, HoverReason::fine},
      {"half active, no page", [](HoverCheckTest&) { gDevHalfActive = true; }, false, false, HoverReason::halfActive},
      {"menu reported, none shown",
       [](HoverCheckTest& t) {
         // `gDevMenuActive` reports a menu while no menu window is open, which the click check
         // names `staleMenu`.
         t.addPage(false);
         gDevMenuActive = true;
       },
       true, true, HoverReason::staleMenu},
      {"page ignores moves, neither key nor main", [](HoverCheckTest& t) { t.addPage(true); }, true, false,
       HoverReason::notKeyOrMain},
      {"a view over a page that ignores moves",
       [](HoverCheckTest& t) {
         // The full-window plain view is added after the page, so it sits above it and the hit at
         // (100, 150) lands on it rather than on the page.
         t.addPage(true);
         auto cover = NSView::make({{0, 0}, {400, 300}});
         t.window_->contentView()->addSubview(cover);
         t.makeKey();
       },
       true, false, HoverReason::coveredByView},
      {"key window, the window itself first responder, page clicked",
       [](HoverCheckTest& t) {
         t.addPage(false);
         t.makeKey();
         // Clearing the first responder makes the window itself first, so the holder is the window
         // and a click on the page reports `responderLost`.
         t.window_->makeFirstResponder(nullptr);
       },
       true, true, HoverReason::responderLost},
      {"key window, page holds the focus",
       [](HoverCheckTest& t) {
         auto page = t.addPage(false);
         t.makeKey();
         t.window_->makeFirstResponder(page);
       },
       true, true, HoverReason::fine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `TearDown` then `SetUp` rebuild the window and reset the dev flags, so every case starts
    // from the same bare window; the fixture's own `TearDown` still runs once after the loop.
    TearDown();
    SetUp();
    c.arrange(*this);
    HoverCheck check = Probe(window_, onPage(), c.click);
    EXPECT_EQ(check.reason, c.reason) << ReasonName(check.reason);
    EXPECT_EQ(check.overPage, c.overPage);
  }
}

TEST_F(HoverCheckTest, AnInvisibleAppViewOverAPageIsAProblemAnOpaqueOneIsNot) {
  // The page ignores moves and the cover is a React view exactly over it, 200 x 300 at the origin.
  auto page = addPage(true);
  auto cover = std::make_shared<modules::ReactView>();
  cover->setFrame({{0, 0}, {200, 300}});
  window_->contentView()->addSubview(cover);
  makeKey();
  HoverCheck opaque = Probe(window_, onPage(), false);
  EXPECT_EQ(opaque.reason, HoverReason::coveredByView);
  EXPECT_EQ(opaque.cover, PageCover::reactNative);
  EXPECT_EQ(opaque.coverView, CoverView::rnView);
  EXPECT_FALSE(opaque.coverClear);
  // An opaque cover is reported as `coveredByView` but is not a problem for a move.
  EXPECT_FALSE(IsProblem(opaque, HoverTrigger::move));

  // Zero alpha makes the cover see-through, which turns the same arrangement into a problem with
  // `coverClear` set.
  cover->setAlphaValue(0);
  HoverCheck clear = Probe(window_, onPage(), false);
  EXPECT_TRUE(clear.coverClear);
  EXPECT_EQ(clear.coverClearView, CoverView::rnView);
  EXPECT_EQ(clear.coverSize, CoverSize::full);
  EXPECT_TRUE(IsProblem(clear, HoverTrigger::move));
  // The window is key but never made main, hence `key=browser main=none`; `active=1/1/1` are the
  // three activity flags.
  EXPECT_THAT(DescribeCheck(clear, HoverTrigger::move),
              ::testing::StartsWith("coveredByView move key=browser main=none active=1/1/1 windowKey canKey overPage "
                                    "responder=none cover=reactNative coverClear coverView=rnView "
                                    "coverClearView=rnView coverSize=full at "));
}

// Widths are measured against the 200-point-wide page: 200 is `full`, 50 is `large`, 20 is
// `small`, 0 is `none`. Covers from earlier rows stay in the window, but each call passes its own
// cover and the page.
TEST_F(HoverCheckTest, CoverSizesAndShownMenus) {
  auto page = addPage(false);
  struct Case {
    double width;
    CoverSize size;
  } sizes[] = {{200, CoverSize::full}, {50, CoverSize::large}, {20, CoverSize::small}, {0, CoverSize::none}};
  for (const auto& c : sizes) {
    auto cover = NSView::make({{0, 0}, {c.width, 300}});
    window_->contentView()->addSubview(cover);
    EXPECT_EQ(CoverSizeOver(cover, page), c.size) << c.width;
  }

  EXPECT_FALSE(MenuShown(window_));
  // A plain window (style 0) ordered above the browser window as its child counts as a shown menu,
  // named kind `window`, level `normal`, parent `browser`.
  auto child = appkit::NSWindow::make({{0, 0}, {10, 10}}, 0);
  window_->addChildWindow(child, appkit::NSWindowOrderingMode::above);
  child->orderFront(nullptr);
  MenuWindowInfo info;
  EXPECT_TRUE(MenuShown(window_, &info));
  EXPECT_EQ(MenuWindowName(info), "window:normal:browser");
  child->close();
}

TEST_F(HoverCheckTest, ProblemsDependOnTheTrigger) {
  HoverCheck check;
  // With a popup as key window, `notKeyOrMain` is not a problem for a click; with a hidden key
  // window it is a problem for a click but not for a move while the browser is main, and becomes
  // one for a move once no window is main.
  check.reason = HoverReason::notKeyOrMain;
  check.keyWindow = FocusWindowKind::popup;
  EXPECT_FALSE(IsProblem(check, HoverTrigger::click));
  check.keyWindow = FocusWindowKind::hidden;
  check.mainWindow = FocusWindowKind::browser;
  EXPECT_TRUE(IsProblem(check, HoverTrigger::click));
  EXPECT_FALSE(IsProblem(check, HoverTrigger::move));
  check.mainWindow = FocusWindowKind::none;
  EXPECT_TRUE(IsProblem(check, HoverTrigger::move));
  check.reason = HoverReason::fine;
  EXPECT_FALSE(IsProblem(check, HoverTrigger::click));
}

}  // namespace
}  // namespace velto_host::hover_probe
