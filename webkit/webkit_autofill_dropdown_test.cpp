// The suggestion panel: its size and place for a field, the selection over enabled rows, the
// pointer and accessibility on its rows, and its dismissal by the parent window.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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
  // The pointer over the notice row (the panel's middle) selects nothing.
  appkit::testing::movePointer(panel.panel, {50, 72});
  loop().runUntilIdle();
  EXPECT_FALSE(panel.views[1]->accessibilityPerformPress());
  EXPECT_EQ(panel.selected, 2u);
  panel.show(rows, NSRect::make(120, 300, 200, 20), window);
  EXPECT_EQ(panel.selected, 2u);
  rows[2].detail = "changed";
  panel.show(rows, NSRect::make(120, 300, 200, 20), window);
  EXPECT_FALSE(panel.selected);
  // The pointer works on the rows in the panel's own window, which never takes the key: hovering
  // selects, a press picks only when released inside the row it began on, and the first click
  // counts though the panel isn't key.
  std::vector<std::string> picked;
  panel.onPick = [&](const Row& r) { picked.push_back(r.id); };
  appkit::testing::movePointer(panel.panel, {50, 20});
  loop().runUntilIdle();
  EXPECT_EQ(panel.selected, 2u);
  appkit::testing::movePointer(panel.panel, {50, 120});
  loop().runUntilIdle();
  EXPECT_EQ(panel.selected, 0u);
  appkit::testing::drag(panel.panel, {50, 120}, {50, 20});
  loop().runUntilIdle();
  EXPECT_TRUE(picked.empty());
  appkit::testing::click(panel.panel, {50, 72});
  loop().runUntilIdle();
  EXPECT_TRUE(picked.empty());
  appkit::testing::click(panel.panel, {50, 120});
  loop().runUntilIdle();
  EXPECT_EQ(picked, std::vector<std::string>{"a"});
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_TRUE(panel.isShown());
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

// An accessibility client sees the panel as a menu of its rows: enabled rows are menu items it can
// press, a notice row static text that does nothing pressed.
TEST_F(WebKitAutofillDropdownTest, AnAccessibilityClientReadsTheRowsAsAMenuAndPressesThem) {
  appkit::testing::reset();
  auto window = appkit::NSWindow::make(NSRect::make(100, 100, 400, 300), appkit::NSWindowStyleMask::titled);
  window->makeKeyAndOrderFront(nullptr);
  WebKitAutofillDropdown panel;
  std::vector<std::string> picked;
  panel.onPick = [&](const Row& r) { picked.push_back(r.id); };
  Row spoken = row("k");
  spoken.detail = "work";
  Row named = row("n");
  named.detail = "home";
  named.spokenLabel = "Ada, at home";
  panel.show({spoken, row("note", false), named}, NSRect::make(120, 300, 200, 20), window);
  static const runtime::Selector<std::string()> label{"accessibilityLabel"};
  static const runtime::Selector<bool()> press{"accessibilityPerformPress"};
  std::vector<std::string> seen;
  std::vector<runtime::Id> items;
  std::function<void(const runtime::Id&)> walk = [&](const runtime::Id& element) {
    if (element->responds(label) && !element->send(label).empty()) {
      seen.push_back(element->send(appkit::sel::accessibilityRole) + " " + element->send(label));
      items.push_back(element);
    }
    for (const auto& child : element->send(appkit::sel::accessibilityChildren)) walk(child);
  };
  EXPECT_EQ(panel.panel->send(appkit::sel::accessibilityRole), "AXMenu");
  walk(panel.panel);
  EXPECT_EQ(seen, (std::vector<std::string>{"AXMenuItem k, work", "AXStaticText note", "AXMenuItem Ada, at home"}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_FALSE(items[1]->send(press));
  EXPECT_TRUE(items[2]->send(press));
  EXPECT_EQ(picked, std::vector<std::string>{"n"});
}

}  // namespace
