/*
 * Tests the reserved-key lookup against a main menu built in SetUp. That menu holds a File submenu
 * with reserved, sidebar, hidden and alternate items, and a Services submenu registered as the
 * app's Services menu. A table of key events checks matching by identifier, modifiers, case and
 * visibility. The other tests drive a page into full screen, pair sidebar presses by time and
 * window, and check that a reserved key is performed by the menu instead of the page. SetUp also
 * clears the static sidebar press, and TearDown removes both menus.
 */
#include "host/windows/reserved_keys.h"

#include <gtest/gtest.h>

#include "host/windows/window_full_screen.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"

namespace {

using velto_windows::testing::WindowsTest;
namespace f = appkit::NSEventModifierFlags;

class ReservedKeysTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    auto menu = appkit::NSMenu::make("Main");
    auto file = appkit::NSMenu::make("File");
    add(file, "velto.command.newTab", "t", f::command);
    add(file, "velto.command.reopenClosedTab", "T", f::command);
    add(file, "velto.command.nextTab", "\t", f::control);
    add(file, "velto.command.copyUrl", "c", f::command | f::shift);
    add(file, "velto.command.nextProfile", "]", f::command | f::shift);
    add(file, "velto.shortcut.std:quit:", "q", f::command);
    add(file, "velto.shortcut.std:toggleFullScreen:", "f", f::command | f::control);
    add(file, "velto.command.toggleSidebar", "s", f::command);
    add(file, "velto.command.searchTabs", "\xEF\x9C\x88", 0);  // F5
    // An alternate item and a hidden item from the reserved set, which the lookup must skip.
    add(file, "velto.command.newWindow", "n", f::command)->isAlternate = true;
    add(file, "velto.command.newIncognitoWindow", "n", f::command | f::shift)->hidden = true;
    add(file, "velto.command.tabSwitcher", "k", f::command)->hidden = true;
    // The last item added is Tab Switcher, so it is the only hidden item that answers while
    // hidden.
    file->itemAtIndex(file->numberOfItems() - 1)->allowsKeyEquivalentWhenHidden = true;
    auto services = appkit::NSMenu::make("Services");
    // Previous Tab is reserved but sits in the Services menu, which the lookup skips.
    add(services, "velto.command.previousTab", "p", f::command);
    auto fileItem = appkit::NSMenuItem::make("File");
    fileItem->setSubmenu(file);
    menu->addItem(fileItem);
    auto servicesItem = appkit::NSMenuItem::make("Services");
    servicesItem->setSubmenu(services);
    menu->addItem(servicesItem);
    // The lookup compares submenus with this menu, so it must be the submenu installed above.
    appkit::NSApplication::shared().servicesMenu = services;
    appkit::NSApplication::shared().setMainMenu(menu);
    // The sidebar press is static state and would otherwise carry over between tests.
    velto_window::ForgetSidebarKeyPressForTesting();
  }
  void TearDown() override {
    appkit::NSApplication::shared().setMainMenu(nullptr);
    appkit::NSApplication::shared().servicesMenu = nullptr;
    WindowsTest::TearDown();
  }
  // Adds an item whose identifier is id and whose key equivalent is key with the given modifiers.
  // The item is returned so callers can adjust it further.
  static appkit::MenuItemRef add(const appkit::MenuRef& menu, const std::string& id, const std::string& key,
                                 uint64_t modifiers) {
    auto item = menu->addItem(id, "", key);
    item->identifier = id;
    item->keyEquivalentModifierMask = modifiers;
    return item;
  }
  // A key-down for chars with the given modifiers, window number and timestamp.
  static appkit::EventRef key(const std::string& chars, uint64_t modifiers, long window = 0, double at = 1) {
    return appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {0, 0}, modifiers, at, window,
                                     {chars, chars, 0, false});
  }
  // The identifier of the reserved item the event triggers, or "" for none, so that cases compare
  // as strings.
  static std::string reserved(const appkit::EventRef& e) {
    auto item = velto_window::ReservedMenuItemForEvent(e);
    return item ? item->identifier : "";
  }
};

// In the Shift-Tab case, "\x19" becomes "\t" and wants Control+Shift, while Next Tab's own
// modifiers are Control alone, so nothing matches. Caps Lock falls outside the compared mask.
// Toggle Full Screen isn't reserved while the window isn't full screen.
TEST_F(ReservedKeysTest, KeysMatchTheMenusReservedItemsWithTheirModifiers) {
  struct Case {
    const char* what;
    std::string chars;
    uint64_t modifiers;
    std::string item;
  } cases[] = {
      {"command T", "t", f::command, "velto.command.newTab"},
      {"an upper-case equivalent implies shift", "t", f::command | f::shift, "velto.command.reopenClosedTab"},
      {"shift-tab is tab with shift", "\x19", f::control | f::shift, ""},
      {"control tab", "\t", f::control, "velto.command.nextTab"},
      {"a plain letter goes to the page", "t", 0, ""},
      {"shift and a letter go to the page", "t", f::shift, ""},
      {"F5 alone", "\xEF\x9C\x88", 0, "velto.command.searchTabs"},
      {"an alternate item never matches", "n", f::command, ""},
      {"a hidden item never matches", "n", f::command | f::shift, ""},
      {"unless it answers while hidden", "k", f::command, "velto.command.tabSwitcher"},
      {"nor do items of the Services menu", "p", f::command, ""},
      {"nor items outside the reserved set", "f", f::command | f::control, ""},
      {"caps lock doesn't count", "q", f::command | f::capsLock, "velto.shortcut.std:quit:"},
      {"a shifted symbol is tried as its key without shift", "}", f::command | f::shift, "velto.command.nextProfile"},
      {"the symbol without shift is only itself", "}", f::command, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(reserved(key(c.chars, c.modifiers)), c.item) << c.what;
  // IsReservedBinding lower-cases "T" to "t", which matches Reopen Closed Tab's "T" with
  // Command+Shift.
  EXPECT_TRUE(velto_host::IsReservedBinding("T", "t", f::command | f::shift));
  EXPECT_FALSE(velto_host::IsReservedBinding("x", "", f::command));
}

// Page full screen switches to the two-item set: New Tab goes to the page while Quit and the
// toggle stay reserved.
TEST_F(ReservedKeysTest, APageInFullScreenKeepsAllButQuitAndTheFullScreenToggle) {
  auto controller = appWindow();
  auto view = pageIn(controller, "https://a.test/");
  auto window = controller->coreWindow()->window();
  long n = window->windowNumber();
  engine::testing::requestFullscreen(view->tab(), true);
  settle();
  ASSERT_TRUE(velto_window::IsWindowFullScreen(window));
  EXPECT_EQ(reserved(key("t", f::command, n)), "");
  EXPECT_EQ(reserved(key("q", f::command, n)), "velto.shortcut.std:quit:");
  EXPECT_EQ(reserved(key("f", f::command | f::control, n)), "velto.shortcut.std:toggleFullScreen:");
  engine::testing::requestFullscreen(view->tab(), false);
  settle();
  ASSERT_FALSE(velto_window::IsWindowFullScreen(window));
  // The user's own full screen reserves the app's keys again, and the toggle too.
  window->toggleFullScreen(nullptr);
  idle();
  EXPECT_EQ(reserved(key("t", f::command, n)), "velto.command.newTab");
  EXPECT_EQ(reserved(key("f", f::command | f::control, n)), "velto.shortcut.std:toggleFullScreen:");
}

// Trace: 10.0 waits; 10.0 again is the same event; 10.2 pairs and clears; 10.3 waits; 10.4 in
// window 2 replaces it; 11.5 in window 1 can't pair with window 2 and waits; 11.6 pairs. The pairs
// need a double-click interval of at least 0.2 seconds.
TEST_F(ReservedKeysTest, TheSidebarKeyReachesTheMenuOnTheSecondPressInOneWindowWithinTheInterval) {
  struct Press {
    long window;
    double at;
    bool second;
  } presses[] = {{1, 10.0, false}, {1, 10.0, false} /* the same event asked again */, {1, 10.2, true},
                 {1, 10.3, false}, {2, 10.4, false} /* another window never pairs */, {1, 11.5, false},
                 {1, 11.6, true}};
  for (const auto& p : presses)
    EXPECT_EQ(velto_window::IsSecondSidebarKeyPress(key("s", f::command, p.window, p.at)), p.second) << p.at;
}

TEST_F(ReservedKeysTest, AReservedKeyIsPerformedByTheMenuAndNeverReachesThePage) {
  auto controller = appWindow();
  auto view = pageIn(controller, "https://a.test/");
  auto window = controller->coreWindow()->window();
  // The counter and class are static: the captureless method body can reach the counter, and the
  // class is defined once per process. The counter is zeroed on each run.
  static int performed;
  performed = 0;
  static runtime::Class& cls = runtime::Class::define("ReservedKeyTarget", &runtime::Object::rootClass())
                                   .method(runtime::Selector<void(const runtime::Id&)>{"newTab:"},
                                           [](runtime::Object&, const runtime::Id&) { ++performed; });
  auto target = std::make_shared<runtime::Object>(cls);
  // Item 0 of the File submenu is New Tab; its action is pointed at the test target so each
  // perform is counted.
  auto item = appkit::NSApplication::shared().mainMenu()->itemAtIndex(0)->submenu()->itemAtIndex(0);
  item->action = "newTab:";
  item->setTarget(target);
  // Command-T is kept from the page and runs the action once. A plain A reaches the page and
  // leaves the count unchanged.
  EXPECT_EQ(engine::testing::deliverKey(controller->coreWindow(), key("t", f::command, window->windowNumber())), "kept");
  EXPECT_EQ(performed, 1);
  EXPECT_EQ(engine::testing::deliverKey(controller->coreWindow(), key("a", 0, window->windowNumber()), true), "page");
  EXPECT_EQ(performed, 1);
}

}  // namespace
