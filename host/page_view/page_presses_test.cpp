/*
 * Tests of the press additions in a window whose UI root holds four views. The UI view covers x 0
 * to 200, the engine page covers 200 to 500 on top of the covered UI element, and the WebKit page
 * covers 500 to 800. touches() names the view of each touch the root's handler recorded, so tests
 * compare phases and targets as text. EventLog records what the engine page tells its delegate.
 */
#include "host/page_view/page_presses.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/modules/image_view.h"
#include "platform/modules/root_view.h"

namespace {

using velto::Value;

// Records each delegate event as its name followed by its payload's JSON, e.g. "pagePress {}".
struct EventLog : VeltoWebViewDelegate {
  std::vector<std::string> lines;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    lines.push_back(event + " " + velto::JSONText(payload));
  }
};

// The WebKit engine's web view as a press sees it: a view that notes presses in its page.
class WebKitPage : public appkit::NSView {
 public:
  static runtime::Class& cls() {
    // The class is defined once per process and given the notePagePress selector, which adds to
    // the view's own press count.
    static runtime::Class& c = []() -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("TestWebKitPage", &appkit::NSView::runtimeClass());
      k.method(velto_web_view::kNotePagePress, [](runtime::Object& o) { static_cast<WebKitPage&>(o).presses += 1; });
      return k;
    }();
    return c;
  }
  WebKitPage() : appkit::NSView(cls()) {}
  int presses = 0;
};

// A window whose UI root holds, side by side, a UI view, an engine page (with an inner view, as
// its page view), a WebKit page and, below the engine page, the UI element it covers.
class PagePressTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // The additions are installed before the root view is made.
    velto_web_view::InstallPagePresses();
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
    root = modules::RootView::make("main", {}, appkit::NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(root);
    auto content = root->contentView();
    ui = std::make_shared<modules::ReactView>();
    ui->setFrame(appkit::NSRect::make(0, 0, 200, 600));
    covered = std::make_shared<modules::ReactView>();
    covered->setFrame(appkit::NSRect::make(200, 0, 300, 600));
    page = VeltoWebView::make(appkit::NSRect::make(200, 0, 300, 600));
    // An inner view fills the page, so a click hits it and the walk has to climb one level to
    // reach the page view.
    page->addSubview(appkit::NSView::make(appkit::NSRect::make(0, 0, 300, 600)));
    log = std::make_shared<EventLog>();
    page->setDelegate(log);
    webkit = std::make_shared<WebKitPage>();
    webkit->setFrame(appkit::NSRect::make(500, 0, 300, 600));
    // The page is added after the covered view, so it lies above it and wins the hit test in that
    // area.
    for (const appkit::ViewRef& v : std::vector<appkit::ViewRef>{ui, covered, page, webkit}) content->addSubview(v);
    window->makeKeyAndOrderFront(nullptr);
    idle();
    // Events from setup are dropped so that tests see only their own.
    log->lines.clear();
  }
  void TearDown() override {
    // The page is released before the base teardown.
    page.reset();
    DriveTest::TearDown();
  }
  std::vector<std::string> touches() {
    std::vector<std::string> out;
    for (const auto& t : root->touchHandler()->touches()) {
      auto v = t.view.lock();
      // A touch whose view is gone, or that never had one, reads "none".
      out.push_back(t.phase + " " + (v == ui ? "ui" : v == covered ? "covered" : v ? "other" : "none"));
    }
    return out;
  }

  appkit::WindowRef window;
  std::shared_ptr<modules::RootView> root;
  std::shared_ptr<modules::ReactView> ui, covered;
  std::shared_ptr<VeltoWebView> page;
  std::shared_ptr<WebKitPage> webkit;
  std::shared_ptr<EventLog> log;
};

TEST_F(PagePressTest, ALeftPressInAPageIsThePagesAndNoUITouch) {
  // Marks the page as held for its first paint, so the press's effect on the hold can be seen.
  page->firstPaint().held = true;
  // The point 300,300 lies in the page, over the covered element.
  appkit::testing::click(window, {300, 300});
  idle();
  EXPECT_FALSE(page->firstPaint().held) << "the press shows a page held for its first paint";
  EXPECT_EQ(log->lines, std::vector<std::string>{"pagePress {}"});
  EXPECT_TRUE(touches().empty());
  // A WebKit page notes its own presses.
  appkit::testing::click(window, {600, 300});
  idle();
  EXPECT_EQ(webkit->presses, 1);
  EXPECT_TRUE(touches().empty());
  EXPECT_EQ(log->lines.size(), 1u);
}

TEST_F(PagePressTest, OtherPressesFollowTheUIsTouches) {
  struct Case {
    const char* name;
    std::function<void(const appkit::WindowRef&)> press;
    std::vector<std::string> touches;
  };
  const Case cases[] = {
      {"a left click on a UI view", [](const auto& w) { appkit::testing::click(w, {100, 300}); }, {"start ui", "end ui"}},
      {"a right click on a page", [](const auto& w) { appkit::testing::rightClick(w, {300, 300}); },
       {"start none", "end none"}},
      {"a drag from a UI view over a page",
       [](const auto& w) { appkit::testing::drag(w, {100, 300}, {300, 300}, 2); },
       {"start ui", "move ui", "move ui", "end ui"}},
  };
  page->firstPaint().held = true;
  for (const Case& c : cases) {
    // Only the touches added by this case are compared, since earlier cases leave theirs in the
    // handler.
    size_t before = root->touchHandler()->touches().size();
    c.press(window);
    idle();
    auto all = touches();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.touches) << c.name;
  }
  // None of these presses ends the hold or reaches the page's delegate.
  EXPECT_TRUE(page->firstPaint().held);
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(PagePressTest, ALongDragKeepsOnlyTheLatestTouches) {
  // A 400-step drag records more touches than the handler keeps, so the oldest, including the
  // start, are dropped. The list is then full, begins with a move and ends with the end.
  appkit::testing::drag(window, {100, 300}, {150, 300}, 400);
  idle();
  auto all = touches();
  ASSERT_EQ(all.size(), modules::TouchHandler::kKeptTouches);
  EXPECT_EQ(all.front(), "move ui");
  EXPECT_EQ(all.back(), "end ui");
}

TEST_F(PagePressTest, UIImageViewsNeverTakeDrops) {
  auto image = modules::UIImageView::make();
  // The registration is replaced by an empty one for image views only; the UI view below still
  // registers its type.
  EXPECT_TRUE(image->registeredDraggedTypes().empty());
  image->registerForDraggedTypes({appkit::NSPasteboardTypeFileURL});
  EXPECT_TRUE(image->registeredDraggedTypes().empty());
  // Other views still register.
  ui->registerForDraggedTypes({appkit::NSPasteboardTypeFileURL});
  EXPECT_EQ(ui->registeredDraggedTypes(), std::vector<std::string>{appkit::NSPasteboardTypeFileURL});
}

}  // namespace
