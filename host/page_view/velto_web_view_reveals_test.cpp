#include <gtest/gtest.h>

#include "base/log.h"
#include "host/page_view/input_monitors.h"
#include "host/page_view/tab_lifecycle_test.h"
#include "host/page_view/tab_presses.h"
#include "platform/appkit/event.h"
#include "platform/appkit/notification_names.h"
#include "platform/appkit/text_view.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/modules/react_view.h"

namespace {

using namespace std::chrono_literals;
using appkit::NSEventType;

// What reached the guarded methods of the test's classes, by selector.
std::vector<std::string>& guardedCalls() {
  static auto* calls = new std::vector<std::string>();
  return *calls;
}
// An element of the engine's accessibility class (a view here, so it knows its page), with
// methods of each shape, and a responder of the copy action; both exist before any guard is
// installed.
runtime::Class& accessibilityClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    auto& c = runtime::Class::named("BrowserAccessibilityCocoa", &appkit::NSView::runtimeClass());
    auto note = [](const char* name) { guardedCalls().push_back(name); };
    c.method(runtime::Selector<bool()>{"accessibilityPerformPress"}, [note](runtime::Object&) {
      note("press");
      return true;
    });
    c.method(runtime::Selector<void(const runtime::Id&)>{"setAccessibilityValue:"},
             [note](runtime::Object&, const runtime::Id&) { note("value"); });
    c.method(runtime::Selector<void(appkit::NSRange)>{"setAccessibilitySelectedTextRange:"},
             [note](runtime::Object&, appkit::NSRange) { note("range"); });
    c.method(runtime::Selector<bool(const runtime::Id&)>{"accessibilityPerformShowMenu:"},
             [note](runtime::Object&, const runtime::Id&) {
               note("menu");
               return true;
             });
    c.method(runtime::Selector<void(const runtime::Id&, const runtime::Id&, const runtime::Id&)>{"setAccessibilityA:b:c:"},
             [note](runtime::Object&, const runtime::Id&, const runtime::Id&, const runtime::Id&) { note("three"); });
    c.method(runtime::Selector<void(const runtime::Id&)>{"copy:"}, [note](runtime::Object&, const runtime::Id&) { note("copy"); });
    c.method(appkit::sel::acceptsFirstResponder, [](runtime::Object&) { return true; });
    return c;
  }();
  return cls;
}
[[maybe_unused]] const bool kAccessibilityClassMade = (accessibilityClass(), true);

// A window showing page A, with page B of the same profile at the same place behind it, and the
// UI's tab items for both over the top left.
class RevealTest : public TabLifecycleTest {
 protected:
  void SetUp() override {
    TabLifecycleTest::SetUp();
    a = mounted("A", true);
    b = mounted("B", false);
    advance(100ms);
    for (const char* key : {"A", "B"}) {
      auto item = std::make_shared<modules::ReactView>();
      item->setNativeID(std::string("tab-switch:") + key);
      item->setFrame(appkit::NSRect::make(items.size() * 100.0, 0, 100, 30));
      window->contentView()->addSubview(item);
      items.push_back(item);
    }
    VeltoWebView::setNativeTabSwitch(true);
    VeltoWebView::setJavaScriptThread([](std::function<void()> work) { dispatch::Queue::main().async(std::move(work)); });
    idle();
  }
  void TearDown() override {
    VeltoWebView::setNativeTabSwitch(false);
    VeltoWebView::setJavaScriptThread(nullptr);
    velto_input_monitors::testing::reset();
    TabLifecycleTest::TearDown();
  }
  // A left press on the tab item of B (0: A), as the input monitor hands it over; the UI claims
  // it, unless told not to.
  bool pressItem(size_t index, uint64_t modifiers = 0, long clicks = 1, bool claimed = true) {
    appkit::NSPoint at = items[index]->convertPointToView({50, 15}, nullptr);
    bool revealed = VeltoWebView::revealForPress(appkit::NSEvent::mouseEvent(
        NSEventType::leftMouseDown, at, modifiers, stamp += 1, window->windowNumber(), clicks));
    if (claimed) VeltoWebView::claimTabPress(index ? "B" : "A", stamp * 1000);
    return revealed;
  }
  void raiseItems() {
    for (const auto& item : items) {
      item->removeFromSuperview();
      window->contentView()->addSubview(item);
    }
  }
  // B's page draws, and B is on screen ahead of the switch.
  void bDraws() {
    engine::testing::presentFrame(b->tab());
    idle();
  }
  std::shared_ptr<VeltoWebView> a, b;
  std::vector<std::shared_ptr<modules::ReactView>> items;
  double stamp = 100;
};

TEST_F(RevealTest, TheUIRevealsTheTabItSwitchesToAheadOfTheSwitchUntilItIsVisible) {
  VeltoWebView::revealTab("B", 0);
  EXPECT_TRUE(b->reveal().active);
  EXPECT_EQ(panes[0]->layer()->zPosition, -1) << "A's pane goes below B's";
  EXPECT_TRUE(b->paints());
  idle();
  EXPECT_FALSE(pageHidden(b));
  // The switch: B visible, A not.
  b->setVisible(true);
  a->setVisible(false);
  EXPECT_FALSE(b->reveal().active);
  EXPECT_EQ(panes[0]->layer()->zPosition, 0);
  // A reveal nobody ends lasts 5 s; a later one isn't ended by the older time-out.
  b->setVisible(false);
  a->setVisible(true);
  advance(1s);
  VeltoWebView::revealTab("B", 0);
  advance(4s);
  b->dropReveal();
  VeltoWebView::revealTab("B", 0);
  advance(1s);
  EXPECT_TRUE(b->reveal().active) << "the first reveal's time-out is stale";
  advance(3999ms);
  EXPECT_TRUE(b->reveal().active);
  advance(1ms);
  EXPECT_FALSE(b->reveal().active);
  EXPECT_EQ(panes[0]->layer()->zPosition, 0);
}

TEST_F(RevealTest, NoRevealWhereTwoPagesShowOrThePlacesDiffer) {
  b->setFrame(appkit::NSRect::make(0, 0, 400, 600));
  VeltoWebView::revealTab("B", 0);
  EXPECT_FALSE(b->reveal().active) << "another rectangle";
  b->setFrame(appkit::NSRect::make(0, 0, 800, 600));
  auto c = mounted("C", true);
  VeltoWebView::revealTab("B", 0);
  EXPECT_FALSE(b->reveal().active) << "two visible pages (a split)";
}

TEST_F(RevealTest, APressOnATabItemRevealsItsPageNativelyAndTheUIConfirmsOrDropsIt) {
  VeltoTabPressBegan("elsewhere", 1);  // so that an older press than B's is not press 0
  EXPECT_TRUE(pressItem(1));
  EXPECT_TRUE(b->reveal().active);
  EXPECT_TRUE(b->reveal().native);
  int64_t press = b->reveal().press;
  EXPECT_GT(press, 0);
  // An older press of the UI can't take the window from it; press 0 or a newer one can.
  auto c = mounted("C", false);
  raiseItems();
  advance(100ms);
  VeltoWebView::revealTab("C", press - 1);
  EXPECT_TRUE(b->reveal().active);
  EXPECT_FALSE(c->reveal().active);
  VeltoWebView::revealTab("C", press + 1);
  EXPECT_FALSE(b->reveal().active);
  EXPECT_TRUE(c->reveal().active);
  c->dropReveal();

  // Refused presses: a double click, a ⌘-click, the visible tab's item.
  EXPECT_FALSE(pressItem(1, 0, 2));
  EXPECT_FALSE(pressItem(1, appkit::NSEventModifierFlags::command));
  EXPECT_FALSE(b->reveal().active);
  EXPECT_TRUE(pressItem(1));
  EXPECT_FALSE(pressItem(0)) << "pressing the shown tab ends the pending native switch";
  EXPECT_FALSE(b->reveal().active);
  // With native switching off nothing is even recorded.
  VeltoWebView::setNativeTabSwitch(false);
  EXPECT_FALSE(pressItem(1, 0, 1, false));
  EXPECT_EQ(VeltoWebView::claimTabPress("B", stamp * 1000), 0);
}

TEST_F(RevealTest, UnclaimedPressesAreTakenBackAfterTwoPassesAndClaimedOnesStay) {
  ASSERT_TRUE(pressItem(1, 0, 1, false));
  idle();
  EXPECT_FALSE(b->reveal().active) << "the UI never heard of it";
  ASSERT_TRUE(pressItem(1, 0, 1, false));
  EXPECT_EQ(VeltoWebView::claimTabPress("B", stamp * 1000), b->reveal().press);
  idle();
  EXPECT_TRUE(b->reveal().active);
  // Leaving the app ends native reveals.
  foundation::NotificationCenter::defaultCenter().post(appkit::NSApplicationDidResignActiveNotification);
  EXPECT_FALSE(b->reveal().active);
}

// While B is on screen ahead of the switch, what the user types into page A is held back, each key
// with the alert and a log line; keys typed into the UI, and keys before and after, go through
// in order.
TEST_F(RevealTest, KeysTypedDuringARevealAreHeldBackAloudAndOthersArriveInOrder) {
  VeltoWebView::installSwitchPrewarm();
  auto field = appkit::NSTextView::make(appkit::NSRect::make(300, 0, 200, 30));
  window->contentView()->addSubview(field);
  window->makeFirstResponder(a->tab()->view()->renderView());
  std::vector<std::string> appWide;
  VeltoWebView::setAppWideKeys([&](const appkit::EventRef& e) {
    appWide.push_back(e->characters());
    return e->characters() == "t";  // the app's own shortcut
  });
  int inputs = engine::testing::pageInputs(a->tab());
  appkit::testing::typeText("ab");
  idle();
  EXPECT_EQ(engine::testing::pageInputs(a->tab()) - inputs, 4) << "before the reveal: downs and ups";

  ASSERT_TRUE(pressItem(1));
  EXPECT_FALSE(VeltoWebView::anyRevealGap()) << "not on screen before B has drawn";
  bDraws();
  ASSERT_TRUE(b->reveal().onScreen);
  EXPECT_TRUE(VeltoWebView::revealGapIn(window));
  velto::log::Capture held;
  inputs = engine::testing::pageInputs(a->tab());
  appkit::testing::typeText("cdt");
  idle();
  EXPECT_EQ(engine::testing::pageInputs(a->tab()), inputs) << "nothing reached the old page";
  EXPECT_EQ(appWide, (std::vector<std::string>{"c", "d", "t"}));
  EXPECT_EQ(appkit::testing::beeps(), 2) << "one alert per refused key; the shortcut was taken";
  EXPECT_EQ(held.lines().size(), 2u);
  // Typing into the UI's field is the user's own.
  window->makeFirstResponder(field);
  appkit::testing::typeText("x");
  idle();
  EXPECT_EQ(field->string(), "x");
  EXPECT_EQ(appkit::testing::beeps(), 2);

  // The switch closes the gap; keys reach the page again.
  window->makeFirstResponder(a->tab()->view()->renderView());
  b->setVisible(true);
  a->setVisible(false);
  idle();
  EXPECT_FALSE(VeltoWebView::anyRevealGap());
  window->makeFirstResponder(b->tab()->view()->renderView());
  inputs = engine::testing::pageInputs(b->tab());
  appkit::testing::typeText("e");
  idle();
  EXPECT_EQ(engine::testing::pageInputs(b->tab()) - inputs, 2);
}

TEST_F(RevealTest, APressOnThePageDuringAGapIsHeldBackWithItsReleaseAndFocusWaitsForTheSwitch) {
  VeltoWebView::installSwitchPrewarm();
  appkit::NSApplication::shared().activate();
  window->makeFirstResponder(nullptr);
  ASSERT_TRUE(pressItem(1));
  bDraws();
  ASSERT_TRUE(VeltoWebView::revealGapIn(window));
  int inputs = engine::testing::pageInputs(b->tab()) + engine::testing::pageInputs(a->tab());
  appkit::NSPoint onPage = a->convertPointToView({400, 300}, nullptr);
  appkit::NSApplication::shared().postEvent(
      appkit::NSEvent::mouseEvent(NSEventType::leftMouseDown, onPage, 0, 200, window->windowNumber(), 1), false);
  idle();
  // The page asks for focus meanwhile: it waits.
  a->focusPage();
  EXPECT_EQ(window->firstResponder(), nullptr);
  b->setVisible(true);
  a->setVisible(false);
  idle();
  EXPECT_FALSE(VeltoWebView::anyRevealGap());
  // The release after the gap is still the held press's.
  appkit::NSApplication::shared().postEvent(
      appkit::NSEvent::mouseEvent(NSEventType::leftMouseUp, onPage, 0, 201, window->windowNumber(), 1), false);
  idle();
  EXPECT_EQ(engine::testing::pageInputs(b->tab()) + engine::testing::pageInputs(a->tab()), inputs);
  EXPECT_EQ(appkit::testing::beeps(), 1);
  EXPECT_EQ(window->firstResponder(), b->tab()->view()->renderView()) << "the asked focus goes to the page shown after the gap";
}

TEST_F(RevealTest, DuringAGapActionsAndAccessibilityDontReachThePagesAndOutsideItTheyDo) {
  VeltoWebView::installRevealGuards();
  auto element = std::make_shared<appkit::NSView>(accessibilityClass());
  a->tab()->view()->renderView()->addSubview(element);
  auto outside = std::make_shared<appkit::NSView>(accessibilityClass());
  window->contentView()->addSubview(outside);
  auto& app = appkit::NSApplication::shared();
  auto touch = [&] {
    guardedCalls().clear();
    bool pressed = element->send(runtime::Selector<bool()>{"accessibilityPerformPress"});
    element->send(runtime::Selector<void(const runtime::Id&)>{"setAccessibilityValue:"}, nullptr);
    element->send(runtime::Selector<void(appkit::NSRange)>{"setAccessibilitySelectedTextRange:"}, appkit::NSRange{0, 1});
    element->send(runtime::Selector<bool(const runtime::Id&)>{"accessibilityPerformShowMenu:"}, nullptr);
    element->send(runtime::Selector<void(const runtime::Id&, const runtime::Id&, const runtime::Id&)>{"setAccessibilityA:b:c:"},
                  nullptr, nullptr, nullptr);
    return pressed;
  };
  window->makeFirstResponder(element);
  EXPECT_TRUE(touch());
  EXPECT_EQ(guardedCalls(), (std::vector<std::string>{"press", "value", "range", "menu", "three"}));
  EXPECT_EQ(app.targetForAction("copy:", nullptr), element);

  ASSERT_TRUE(pressItem(1));
  bDraws();
  ASSERT_TRUE(VeltoWebView::revealGapIn(window));
  EXPECT_FALSE(touch()) << "a refused press answers NO";
  EXPECT_EQ(guardedCalls(), (std::vector<std::string>{"menu", "three"})) << "shapes that aren't guarded still work";
  guardedCalls().clear();
  EXPECT_EQ(app.targetForAction("copy:", nullptr), nullptr);
  EXPECT_FALSE(app.sendAction("copy:", nullptr, nullptr));
  EXPECT_FALSE(app.sendAction("copy:", element, nullptr)) << "given the page's element as the target";
  EXPECT_TRUE(guardedCalls().empty());
  // The same action in the UI's own view works.
  window->makeFirstResponder(outside);
  EXPECT_TRUE(app.sendAction("copy:", nullptr, nullptr));
  EXPECT_EQ(guardedCalls(), std::vector<std::string>{"copy"});

  b->setVisible(true);
  a->setVisible(false);
  idle();
  ASSERT_FALSE(VeltoWebView::anyRevealGap());
  EXPECT_TRUE(touch());
  EXPECT_EQ(guardedCalls().size(), 5u);
  EXPECT_TRUE(app.sendAction("copy:", element, nullptr));
}

}  // namespace
