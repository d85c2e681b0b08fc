/*
 * Tests two of the start-up adjustments. The strip wheel redirect is checked case by case on a
 * 100-point-wide scroll view over a 400-point document, placed inside a view tagged with an
 * accessibility identifier. The select-all and submenu-action installs are checked on a text field
 * in a titled window and on a fresh menu. taggedView builds a runtime subclass once that keeps the
 * identifier as an associated value, so each case can tag the holder the scroll view sits under.
 */
#include "shell/focus/toolkit_adjustments.h"

#include <gmock/gmock.h>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/window.h"
#include "platform/foundation/run_loop.h"

namespace {

// A view the UI tagged with an accessibility identifier.
std::shared_ptr<appkit::NSView> taggedView(const std::string& identifier) {
  // The static initializer defines the subclass once per process; later calls reuse it, so the
  // name is registered only once.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("VeltoTestTaggedView", &appkit::NSView::runtimeClass());
    // Only the address of this static is used, as the associated-value key; its contents never
    // matter.
    static int key;
    c.property("accessibilityIdentifier",
               [](const runtime::Object& o) { return velto::Value(o.associatedOr<std::string>(&key, "")); },
               [](runtime::Object& o, const velto::Value& v) { o.setAssociated(&key, v.asString()); });
    return c;
  }();
  auto view = std::make_shared<appkit::NSView>(cls);
  // Set through key-value coding, so the tag goes through the property defined above rather than a
  // member.
  view->setValueForKey("accessibilityIdentifier", velto::Value(identifier));
  return view;
}

// Builds a wheel event at a fixed point with no scroll phase; precise marks trackpad-style deltas,
// and momentum sets the momentum phase alone.
appkit::EventRef wheel(double dx, double dy, bool precise = false, uint64_t flags = 0,
                       appkit::NSEventPhase momentum = appkit::NSEventPhase::none) {
  appkit::NSEvent::ScrollFields fields{dx, dy, precise, appkit::NSEventPhase::none, momentum};
  return appkit::NSEvent::scrollEvent({10, 10}, flags, 0, 0, fields);
}

TEST(StripWheelTest, APlainWheelStepScrollsTheTaggedStripSidewaysAndStopsAtEitherEnd) {
  struct Case {
    const char* name;
    const char* identifier;
    double startX;
    appkit::EventRef event;
    bool taken;
    double endX;
  };
  // Worked numbers: from 0, dy -2 gives 80, so each unit is 40 points and a negative dy moves
  // right. From 280, dy -3 would reach 400 but stops at 300, the document's 400 minus the visible
  // 100. From 0, dy 1 would reach -40 but stays at 0 and still counts as taken. The last five
  // cases are refused and leave the origin where it started.
  const Case cases[] = {
      {"a step down moves right 40 points per unit", "velto-top-strip", 0, wheel(0, -2), true, 80},
      {"a step up moves left", "velto-tab-switcher", 100, wheel(0, 1), true, 60},
      {"stops at the far end", "velto-top-strip", 280, wheel(0, -3), true, 300},
      {"at the start already: taken, nothing moves", "velto-top-strip", 0, wheel(0, 1), true, 0},
      {"a trackpad's precise deltas", "velto-top-strip", 0, wheel(0, -2, true), false, 0},
      {"a momentum scroll", "velto-top-strip", 0, wheel(0, -2, false, 0, appkit::NSEventPhase::changed), false, 0},
      {"Shift held", "velto-top-strip", 0, wheel(0, -2, false, appkit::NSEventModifierFlags::shift), false, 0},
      {"a mostly horizontal move", "velto-top-strip", 0, wheel(-3, -2), false, 0},
      {"a strip the UI didn't tag", "velto-sidebar", 0, wheel(0, -2), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = taggedView(c.identifier);
    // The visible width of 100 over the 400-point document leaves 0 to 300 as the range of the
    // clip view's x origin.
    auto scroll = appkit::NSScrollView::make(appkit::NSRect::make(0, 0, 100, 30));
    scroll->setDocumentView(appkit::NSView::make(appkit::NSRect::make(0, 0, 400, 30)));
    // The tag sits on the scroll view's superview, not on the scroll view itself.
    holder->addSubview(scroll);
    scroll->scrollToPoint({c.startX, 0});
    EXPECT_EQ(StripWheel::redirect(*c.event, *scroll), c.taken);
    // The clip view's bounds origin is the scroll position, so it shows both how far the redirect
    // moved and that a refused event moved nothing.
    EXPECT_EQ(scroll->contentView()->bounds().origin.x, c.endX);
  }
}

TEST(ToolkitAdjustmentsTest, SelectAllSelectsAFieldsTextAndMenusAnswerTheSubmenuAction) {
  appkit::testing::reset();
  installTextFieldSelectAll();
  installSubmenuAction();
  auto window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 300, 200), appkit::NSWindowStyleMask::titled);
  auto field = appkit::NSTextField::make(appkit::NSRect::make(10, 10, 200, 20));
  field->setStringValue("hello");
  window->contentView()->addSubview(field);
  // The window is made key and ordered front first, so the field has a window whose first
  // responder can change.
  window->makeKeyAndOrderFront(nullptr);
  // Not being edited: the field becomes first responder through its editor with all selected.
  field->send(runtime::Selector<void(const runtime::Id&)>("selectAll:"), nullptr);
  auto editor = field->currentEditor();
  ASSERT_TRUE(editor);
  EXPECT_EQ(window->firstResponder(), editor);
  // {0, 5} covers all five characters of "hello".
  EXPECT_EQ(editor->selectedRange(), (appkit::NSRange{0, 5}));
  // Being edited: through its field editor.
  editor->setSelectedRange({2, 0});
  field->send(runtime::Selector<void(const runtime::Id&)>("selectAll:"), nullptr);
  EXPECT_EQ(editor->selectedRange(), (appkit::NSRange{0, 5}));
  // A menu made after the install answers the selector, so the install reaches the menu class and
  // not one instance.
  EXPECT_TRUE(std::make_shared<appkit::NSMenu>()->respondsToSelector("submenuAction:"));
}

}  // namespace
