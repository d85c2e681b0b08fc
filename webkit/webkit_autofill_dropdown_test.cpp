// The suggestion panel: its size and place for a field, the selection over enabled rows, and its
// dismissal by the parent window.
#include <gtest/gtest.h>

#include "platform/appkit/screen.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "webkit/webkit_autofill_dropdown.h"

namespace {

using appkit::NSRect;
using Row = WebKitAutofillDropdown::Row;

Row row(const std::string& id, bool enabled = true) {
  Row r;
  r.id = id;
  r.title = id;
  r.enabled = enabled;
  return r;
}

TEST(WebKitAutofillDropdown, ThePanelIsSizedByItsRowsAndPlacedUnderAboveOrBesideTheField) {
  EXPECT_EQ(WebKitAutofillDropdown::panelHeight(std::vector<Row>(8, row("a"))), 6 * 36 + 10);
  EXPECT_EQ(WebKitAutofillDropdown::panelHeight({row("n", false)}), 72);
  EXPECT_EQ(WebKitAutofillDropdown::panelHeight({}), 10);
  const NSRect area = NSRect::make(0, 0, 1000, 800);
  struct Case {
    NSRect field;
    NSRect placed;
  };
  const Case cases[] = {
      {NSRect::make(100, 400, 100, 20), NSRect::make(100, 400 - 2 - 82, 240, 82)},   // narrow: 240 wide, below
      {NSRect::make(100, 400, 600, 20), NSRect::make(100, 400 - 2 - 82, 420, 82)},   // wide: 420
      {NSRect::make(100, 50, 300, 20), NSRect::make(100, 72, 300, 82)},              // near the bottom: above
      {NSRect::make(900, 400, 300, 20), NSRect::make(700, 316, 300, 82)},            // near the right edge
  };
  for (const Case& c : cases) EXPECT_EQ(WebKitAutofillDropdown::placement(c.field, 82, area), c.placed);
  // Fits neither below nor above: stays below.
  EXPECT_EQ(WebKitAutofillDropdown::placement(NSRect::make(0, 50, 300, 700), 82, area).origin.y, 50 - 2 - 82);
}

class WebKitAutofillDropdownTest : public foundation::testing::VirtualTimeTest {};

TEST_F(WebKitAutofillDropdownTest, MovingWrapsOverEnabledRowsAndAShowKeepsOnlyAnEqualSelectedRow) {
  appkit::testing::reset();
  auto window = appkit::NSWindow::make(NSRect::make(100, 100, 400, 300), appkit::NSWindowStyleMask::titled);
  window->makeKeyAndOrderFront(nullptr);
  WebKitAutofillDropdown panel;
  int selects = 0, dismissals = 0;
  panel.onSelect = [&] { ++selects; };
  panel.onDismiss = [&] { ++dismissals; };
  std::vector<Row> rows{row("a"), row("note", false), row("b")};
  panel.show(rows, NSRect::make(120, 300, 200, 20), window);
  ASSERT_TRUE(panel.isShown());
  EXPECT_EQ(panel.panel->parentWindow(), window);
  panel.move(-1);
  EXPECT_EQ(panel.selected, 2u);
  panel.move(1);
  EXPECT_EQ(panel.selected, 0u);
  panel.move(1);
  EXPECT_EQ(panel.selected, 2u);  // the notice row is passed over
  EXPECT_EQ(selects, 3);
  panel.views[1]->mouseEntered();
  panel.views[1]->accessibilityPerformPress();
  EXPECT_EQ(panel.selected, 2u);
  EXPECT_FALSE(panel.views[1]->accessibilityPerformPress());
  panel.show(rows, NSRect::make(120, 300, 200, 20), window);
  EXPECT_EQ(panel.selected, 2u);
  rows[2].detail = "changed";
  panel.show(rows, NSRect::make(120, 300, 200, 20), window);
  EXPECT_FALSE(panel.selected);
  // A press on one row picks only when released inside it.
  std::vector<std::string> picked;
  panel.onPick = [&](const Row& r) { picked.push_back(r.id); };
  panel.views[0]->mouseUp({10, 50});
  panel.views[0]->mouseUp({10, 10});
  EXPECT_EQ(picked, std::vector<std::string>{"a"});
  // The window resizing dismisses the shown panel once; hidden, it hears nothing more.
  window->setFrame(NSRect::make(100, 100, 500, 300));
  EXPECT_FALSE(panel.isShown());
  EXPECT_EQ(dismissals, 1);
  window->setFrame(NSRect::make(100, 100, 600, 300));
  EXPECT_EQ(dismissals, 1);
  panel.show(rows, NSRect::make(120, 300, 200, 20), window);
  panel.hide();
  EXPECT_EQ(dismissals, 1);
  EXPECT_FALSE(panel.isShown());
}

}  // namespace
