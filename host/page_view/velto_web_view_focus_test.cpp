#include <gtest/gtest.h>

#include <chrono>

#include "host/page_view/velto_web_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;
using Place = VeltoPageFocusState::Place;

struct EventLog : VeltoWebViewDelegate {
  std::vector<std::string> names;
  void webViewEvent(VeltoWebView&, const std::string& event, const Value& payload) override {
    if (event != "navigation") names.push_back(event + " " + (payload.isObject() && payload.asObject().empty() ? "{}" : "?"));
  }
};

class FocusTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
    field = appkit::NSTextView::make(appkit::NSRect::make(0, 560, 300, 30));  // the UI's address field
    window->contentView()->addSubview(field);
    view = mount(appkit::NSRect::make(0, 0, 800, 550));
    tab = view->tab();
  }
  void TearDown() override {
    for (auto& v : mounted) v->removeFromSuperview();
    mounted.clear();
    view.reset();
    tab.reset();
    DriveTest::TearDown();
  }
  std::shared_ptr<VeltoWebView> mount(appkit::NSRect frame) {
    auto v = VeltoWebView::make(frame);
    engine::TabRef t = window_->openTab({}, profile_, true);
    v->attachTab(t);
    window->contentView()->addSubview(v);
    mounted.push_back(v);
    idle();
    return v;
  }
  static appkit::ViewRef renderViewOf(const std::shared_ptr<VeltoWebView>& v) { return v->tab()->view()->renderView(); }
  std::shared_ptr<appkit::NSResponder> first() const { return window->firstResponder(); }
  bool pageFocused(const std::shared_ptr<VeltoWebView>& v) const { return first() == renderViewOf(v); }
  // Switches the view's tab away and back, as the UI does.
  void hideAndShow(const std::shared_ptr<VeltoWebView>& v, const std::function<void()>& meanwhile = {}) {
    v->setSelected(false);
    v->setVisible(false);
    if (meanwhile) meanwhile();
    v->setVisible(true);
    v->setSelected(true);
    idle();
  }
  static void advance(std::chrono::nanoseconds by) { foundation::RunLoop::main().advance(by); }

  appkit::WindowRef window;
  std::shared_ptr<appkit::NSTextView> field;
  std::shared_ptr<VeltoWebView> view;
  engine::TabRef tab;
  std::vector<std::shared_ptr<VeltoWebView>> mounted;
};

TEST_F(FocusTest, FocusGoesBackToThePageButNeverPullsItOutOfTheUI) {
  // The page had focus: it gets it back once the view shows again and nothing else holds it.
  view->focusPage();
  ASSERT_TRUE(pageFocused(view));
  hideAndShow(view, [&] { window->makeFirstResponder(nullptr); });
  EXPECT_EQ(view->focusState().page, Place::page);
  EXPECT_TRUE(pageFocused(view));

  // Typing in the address field, switching away and back: the field keeps it.
  window->makeFirstResponder(field);
  hideAndShow(view);
  EXPECT_EQ(view->focusState().page, Place::elsewhere);
  EXPECT_EQ(first(), field);
  // Even when the field lost focus meanwhile, the page does not take it while the field remains.
  hideAndShow(view, [&] { window->makeFirstResponder(nullptr); });
  EXPECT_EQ(first(), nullptr);
}

TEST_F(FocusTest, DeveloperToolsFocusComesBackWithinASecond) {
  appkit::ViewRef devTools = (tab->showDevTools(), tab->devToolsView());
  ASSERT_TRUE(devTools);
  view->addSubview(devTools);
  auto console = appkit::NSTextView::make(appkit::NSRect::make(0, 0, 100, 20));
  devTools->addSubview(console);
  window->makeFirstResponder(console);
  hideAndShow(view, [&] { window->makeFirstResponder(nullptr); });
  EXPECT_EQ(view->focusState().page, Place::devTools);
  EXPECT_EQ(first(), console);

  // A restore that cannot happen yet (the view is hidden) waits at most a second.
  view->setSelected(false);
  view->setVisible(false);
  window->makeFirstResponder(nullptr);
  view->setSelected(true);
  view->requestFocusRestore();
  EXPECT_TRUE(view->focusState().onActivate);
  advance(1100ms);
  view->setVisible(true);
  idle();
  EXPECT_FALSE(view->focusState().onActivate);
  EXPECT_EQ(first(), nullptr);
}

TEST_F(FocusTest, AHandoffsStoredFocusSurvivesTheClearedResponder) {
  view->focusPage();
  VeltoWebView::keepOutgoingFocusFrom(renderViewOf(view));
  window->makeFirstResponder(nullptr);  // the handoff clears the first responder itself
  view->setSelected(false);
  view->setVisible(false);  // stores: keeps page instead of none
  EXPECT_EQ(view->focusState().page, Place::page);
  EXPECT_FALSE(view->focusState().keepsOutgoing);
  view->setVisible(true);
  view->setSelected(true);
  EXPECT_TRUE(pageFocused(view));

  // Without the handoff the same store records none.
  window->makeFirstResponder(nullptr);
  view->setVisible(false);
  EXPECT_EQ(view->focusState().page, Place::none);
  view->setVisible(true);
  VeltoWebView::keepOutgoingFocusFrom(renderViewOf(view));
  VeltoWebView::endOutgoingFocusFrom(renderViewOf(view));
  EXPECT_FALSE(view->focusState().keepsOutgoing);
}

TEST_F(FocusTest, ALoadInAHiddenViewFocusesThePageWhenItIsNextShown) {
  view->setSelected(false);
  view->setVisible(false);
  window->makeFirstResponder(nullptr);
  view->loadURL("https://a.test/", true);
  EXPECT_EQ(view->focusState().page, Place::page);
  view->setVisible(true);
  view->setSelected(true);
  idle();
  EXPECT_TRUE(pageFocused(view));

  // Unless a field of the UI holds focus by then.
  view->setSelected(false);
  view->setVisible(false);
  view->loadURL("https://b.test/", true);
  window->makeFirstResponder(field);
  view->setVisible(true);
  view->setSelected(true);
  idle();
  EXPECT_EQ(first(), field);

  // A visible view that isn't selected leaves focus alone; a selected one focuses at once.
  view->setSelected(false);
  view->loadURL("https://c.test/", true);
  EXPECT_EQ(first(), field);
  view->setSelected(true);
  window->makeFirstResponder(field);
  view->loadURL("https://d.test/", true);
  EXPECT_TRUE(pageFocused(view));
}

TEST_F(FocusTest, FocusPageIfUnfocusedOnlyActsOnAnUnfocusedWindow) {
  window->makeFirstResponder(field);
  EXPECT_FALSE(view->focusPageIfUnfocused());
  EXPECT_EQ(first(), field);
  window->makeFirstResponder(nullptr);
  EXPECT_TRUE(view->focusPageIfUnfocused());
  EXPECT_TRUE(pageFocused(view));
  view->removeFromSuperview();
  EXPECT_FALSE(view->focusPageIfUnfocused());  // no window
}

TEST_F(FocusTest, TheBestShownPageOfAWindowTakesFocus) {
  auto other = mount(appkit::NSRect::make(0, 0, 400, 550));
  auto standalone = mount(appkit::NSRect::make(400, 0, 400, 550));
  standalone->setStandalone(true);
  window->makeFirstResponder(nullptr);

  view->setSelected(false);
  other->setSelected(true);
  EXPECT_TRUE(VeltoWebView::focusVisiblePageIn(window));
  EXPECT_TRUE(pageFocused(other));  // selected beats not selected

  // Equal in selection: the one whose stored place is its page.
  other->setSelected(false);
  other->storePageFocusFrom(nullptr);
  view->storePageFocusFrom(renderViewOf(view));
  EXPECT_TRUE(VeltoWebView::focusVisiblePageIn(window));
  EXPECT_TRUE(pageFocused(view));

  // Hidden pages and other windows are not candidates.
  view->setVisible(false);
  other->tab()->view()->setHidden(true);
  window->makeFirstResponder(nullptr);
  EXPECT_FALSE(VeltoWebView::focusVisiblePageIn(window));
  EXPECT_FALSE(VeltoWebView::focusVisiblePageIn(appkit::NSWindow::make(appkit::NSRect::make(0, 0, 10, 10), 15)));
}

TEST_F(FocusTest, StoringTellsThePageAnotherPageAndTheUIApart) {
  auto other = mount(appkit::NSRect::make(0, 0, 400, 550));
  struct Case {
    const char* name;
    std::shared_ptr<appkit::NSResponder> responder;
    Place place;
  };
  for (const Case& c : std::vector<Case>{{"the page", renderViewOf(view), Place::page},
                                         {"another page", renderViewOf(other), Place::none},
                                         {"the view outside its page", view, Place::none},
                                         {"the window", window, Place::none},
                                         {"nothing", nullptr, Place::none},
                                         {"a field of the UI", field, Place::elsewhere}}) {
    SCOPED_TRACE(c.name);
    view->storePageFocusFrom(c.responder);
    EXPECT_EQ(view->focusState().page, c.place);
  }
  EXPECT_EQ(view->focusState().elsewhere.lock(), field);

  // Which page view holds a view.
  EXPECT_EQ(VeltoWebView::holding(renderViewOf(view)), view);
  EXPECT_EQ(VeltoWebView::holding(field), nullptr);
  EXPECT_EQ(VeltoWebView::holding(window), nullptr);
}

TEST_F(FocusTest, AFirstShowTakesFocusOncePerTabAndTheEnginesFocusNewsReachesTheUI) {
  // A view mounted hidden: its tab is shown first when the view becomes visible.
  auto view = VeltoWebView::make(appkit::NSRect::make(0, 0, 800, 550));
  view->setVisible(false);
  engine::TabRef tab = window_->openTab({}, profile_, false);
  view->attachTab(tab);
  window->contentView()->addSubview(view);
  mounted.push_back(view);
  idle();
  window->makeFirstResponder(nullptr);
  auto log = std::make_shared<EventLog>();
  view->setDelegate(log);
  window_->activateTab(tab);
  view->setVisible(true);  // the active tab's first show
  idle();
  EXPECT_TRUE(pageFocused(view));
  window->makeFirstResponder(nullptr);
  view->setVisible(false);
  view->setVisible(true);
  idle();
  EXPECT_EQ(first(), nullptr);  // not the first show any more

  engine::testing::gainFocus(tab);
  EXPECT_EQ(log->names, (std::vector<std::string>{"focus {}"}));
}

}  // namespace
