// The menus end to end on the stand-in AppKit: the menu bar the module builds, key equivalents
// and chosen items as the UI hears them, the UI's state, rebinding, the Dock menu, the dynamic
// submenus, context menus and the catalog of the menu bar.
#include <gmock/gmock.h>

#include "platform/appkit/application.h"
#include "shell/menus/command_item.h"
#include "shell/menus/keep_open_menu_row.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_choice.h"
#include "shell/menus/share_picker.h"
#include "platform/appkit/sharing.h"
#include "shell/menus/menu_catalog.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/menu_target.h"
#include "shell/menus/menus_test_support.h"

namespace menus::testing {
namespace {

using ::testing::ElementsAre;
namespace F = appkit::NSEventModifierFlags;

// Lists each item's title in order, with separators written as "-". Hidden items are skipped
// unless visibleOnly is false. For example, "A", a separator and a hidden "B" give {"A", "-"}, or
// {"A", "-", "B"} with false.
std::vector<std::string> titles(const appkit::MenuRef& menu, bool visibleOnly = true) {
  std::vector<std::string> out;
  for (const auto& item : menu->items()) {
    if (visibleOnly && item->hidden) continue;
    out.push_back(item->isSeparatorItem() ? "-" : item->title);
  }
  return out;
}

// Finds a main-menu item by its chain of titles, top-level menu first, as in {"View",
// "Appearance", "Dark"}.
appkit::MenuItemRef itemAt(const std::vector<std::string>& path) { return appkit::testing::mainMenuItem(path); }

// Builds the exact JSON text the UI receives for a command, with keys in sorted order and epoch
// and focusGeneration left null. For example, cmdEvent("selectTab", "3", "w1") gives
// {"arg":"3","command":"selectTab","epoch":null,"focusGeneration":null,"windowId":"w1"}.
std::string cmdEvent(const std::string& command, const std::string& arg, const std::string& window) {
  // An empty string stands for an absent value and becomes null. Any other value is quoted as it
  // is, with no escaping, so callers pass no quotes or backslashes.
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : "\"" + s + "\""; };
  return R"({"arg":)" + text(arg) + R"(,"command":")" + command + R"(","epoch":null,"focusGeneration":null,"windowId":)" +
         text(window) + "}";
}

// Checks the menu bar the module built at startup: its top-level menus, the fixed bookmark rows,
// the placement of alias items and the lists filled by the first refresh.
TEST_F(MenusTest, TheModuleBuildsTheTenMenusOfTheMenuBar) {
  appkit::MenuRef main = appkit::NSApplication::shared().mainMenu();
  ASSERT_TRUE(main);
  std::vector<std::string> top = titles(main);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_THAT(std::vector<std::string>(top.begin() + 1, top.end()),
              ElementsAre("File", "Edit", "View", "Tabs", "Bookmarks", "History", "Extensions", "Window", "Help"));
  // The Bookmarks menu starts with four fixed items ahead of any bookmark rows. The fourth holds
  // the bookmarks submenu itself.
  EXPECT_EQ(MainMenu::bookmarksFixedCount(), 4);
  ASSERT_EQ(MainMenu::bookmarkItems().size(), 4u);
  EXPECT_EQ(MainMenu::bookmarkItems()[0]->title, "Show Bookmarks Bar");
  EXPECT_TRUE(MainMenu::bookmarkItems()[1]->isSeparatorItem());
  EXPECT_EQ(MainMenu::bookmarkItems()[2]->title, "Add to Bookmarks\u2026");
  EXPECT_EQ(MainMenu::bookmarkItems()[3]->submenu(), MainMenu::bookmarks());

  // Alias items sit right after their item; hidden items still answer their keys.
  auto layout = itemAt({"View", "Browser Layout"})->submenu();
  // indexOfItem gives a negative index for an item that isn't in the menu, so the assertion stops
  // the test before at + 1 and at + 2 are read from a bad position.
  long at = layout->indexOfItem(itemAt({"View", "Browser Layout", "Auto-Hide Tabs"}));
  ASSERT_GE(at, 0);
  EXPECT_EQ(layout->itemAtIndex(at + 1)->keyEquivalent, "L");
  EXPECT_EQ(layout->itemAtIndex(at + 2)->keyEquivalent, "F");
  EXPECT_TRUE(layout->itemAtIndex(at + 2)->hidden);
  auto edit = itemAt({"Edit"})->submenu();
  long paste = edit->indexOfItem(itemAt({"Edit", "Paste and Match Style"}));
  // The row right after Paste and Match Style is its alias, bound with option as well as command.
  EXPECT_EQ(edit->itemAtIndex(paste + 1)->keyEquivalentModifierMask, F::option | F::command);
  // History and Extensions were filled by the first refresh.
  EXPECT_THAT(titles(MainMenu::history()),
              ElementsAre("Show History\u2026", "Clear Browsing Data\u2026", "-", "Recently Closed", "Empty", "-",
                          "Clear Recently Closed"));
  // With no other browser window open, the move-to-window list holds only its New Window row.
  EXPECT_THAT(titles(MainMenu::moveToWindow()), ElementsAre("New Window"));
}

// Each pressed key must produce exactly one command, carrying the key window's id. This holds for
// a hidden alias as well.
TEST_F(MenusTest, AKeyEquivalentReachesTheUIAsOneCommandForTheKeyWindow) {
  openBrowser("w1");
  ASSERT_TRUE(appkit::NSApplication::shared().keyWindow());
  struct Case {
    std::string chars;
    uint64_t mods;
    std::string expected;
  };
  // A digit passes itself as the argument: command-3 becomes selectTab with arg "3". Shifted
  // bindings are written as the capital letter together with the shift flag.
  const std::vector<Case> cases = {
      {"t", F::command, cmdEvent("newTab", "", "w1")},
      {"3", F::command, cmdEvent("selectTab", "3", "w1")},
      {"N", F::command | F::shift, cmdEvent("newIncognitoWindow", "", "w1")},
      {"L", F::command | F::shift, cmdEvent("toggleSidebar", "", "w1")},  // a hidden alias
      {"d", F::command, cmdEvent("bookmarkPage", "", "w1")},
  };
  for (const Case& c : cases) {
    appkit::testing::pressKey(c.chars, c.mods);
    // settle() lets queued sends finish. The single-element expectation inside the loop also shows
    // that commands() returns only what was sent since its last call.
    settle();
    EXPECT_THAT(commands(), ElementsAre(c.expected)) << c.chars;
  }
}

// A held command-L reaches the UI once, while command-T is sent again on every repeat. Three sends
// are expected: one focusCommandBar and two newTab.
TEST_F(MenusTest, HoldingTheCommandBarsKeySendsOnceWhileOtherCommandsRepeat) {
  openBrowser("w1");
  appkit::MenuRef main = appkit::NSApplication::shared().mainMenu();
  // Builds a command keyDown addressed to the key window, with the last field marking auto-repeat.
  // The event goes straight to the main menu's performKeyEquivalent.
  auto press = [&](const std::string& chars, bool repeat) {
    auto e = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, F::command, 0,
                                       appkit::NSApplication::shared().keyWindow()->windowNumber(),
                                       {chars, chars, 0, repeat});
    main->performKeyEquivalent(e);
  };
  press("l", false);
  press("l", true);
  press("l", true);
  press("t", false);
  press("t", true);
  settle();
  auto sent = commands();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], cmdEvent("focusCommandBar", "", "w1"));
  EXPECT_EQ(sent[2], cmdEvent("newTab", "", "w1"));
}

// Checks the three state lists. "checked" and "disabled" name either "command:arg" or a bare
// command, and "titles" maps a command name to a new title.
TEST_F(MenusTest, TheStateChecksDisablesAndRetitlesItems) {
  openBrowser("w1");
  setState(R"({"checked": ["setAppearance:dark"], "disabled": ["selectTab", "sortTabs:site"],
               "titles": {"reload": "Reload Now"}})");
  auto dark = itemAt({"View", "Appearance", "Dark"});
  // The View > Refresh item runs the reload command, which is why the "reload" entry in titles
  // renames it.
  auto reload = itemAt({"View", "Refresh"});
  ASSERT_TRUE(dark && reload);
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(dark));
  EXPECT_EQ(dark->state, appkit::NSControlStateValueOn);
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(reload));
  EXPECT_EQ(reload->title, "Reload Now");
  auto tab3 = MainMenu::commandItem("selectTab:3");
  auto site = MainMenu::commandItem("sortTabs:site");
  auto title = MainMenu::commandItem("sortTabs:title");
  // A bare command in disabled, like "selectTab", covers every argument. "sortTabs:site" disables
  // only that argument, so sortTabs:title stays enabled.
  EXPECT_FALSE(MenuTarget::shared().validateMenuItem(tab3));
  EXPECT_FALSE(MenuTarget::shared().validateMenuItem(site));
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(title));
  // The key of a disabled item sends nothing.
  appkit::testing::pressKey("3", F::command);
  settle();
  EXPECT_TRUE(commands().empty());
}

// A "shortcuts" entry maps a command to a list of bindings, each a key followed by modifier names.
// An empty list removes every key from that command.
TEST_F(MenusTest, ARebindingChangesWhatTheKeyDoesAndAMissingEntryRestoresTheDefault) {
  openBrowser("w1");
  setState(R"({"shortcuts": {"toggleSidebar": [["k", "command"]], "newTab": []}})");
  auto sidebar = MainMenu::commandItem("toggleSidebar");
  // The first binding replaces the item's own key, and both alias rows after it lose theirs.
  EXPECT_EQ(sidebar->keyEquivalent, "k");
  auto layout = sidebar->menu();
  long at = layout->indexOfItem(sidebar);
  EXPECT_EQ(layout->itemAtIndex(at + 1)->keyEquivalent, "");
  EXPECT_EQ(layout->itemAtIndex(at + 2)->keyEquivalent, "");
  EXPECT_EQ(MainMenu::commandItem("newTab")->keyEquivalent, "");
  // Only the new key runs toggleSidebar. The old default "s" and newTab's removed "t" send
  // nothing.
  appkit::testing::pressKey("k", F::command);
  appkit::testing::pressKey("s", F::command);
  appkit::testing::pressKey("t", F::command);
  settle();
  EXPECT_THAT(commands(), ElementsAre(cmdEvent("toggleSidebar", "", "w1")));

  // Later bindings keep an alias's own default; a shift binding shows as the capital.
  setState(R"({"shortcuts": {"toggleSidebar": [["s", "command"], ["f", "shift", "command"]],
                             "newTab": [["n", "shift", "command", "hyper"]]}})");
  EXPECT_EQ(layout->itemAtIndex(at + 1)->keyEquivalent, "");
  EXPECT_EQ(layout->itemAtIndex(at + 2)->keyEquivalent, "F");
  // Shift shows up only as the capital letter. The mask is command alone, and "hyper" adds no bit.
  EXPECT_EQ(MainMenu::commandItem("newTab")->keyEquivalent, "N");
  EXPECT_EQ(MainMenu::commandItem("newTab")->keyEquivalentModifierMask, F::command);

  // A state with no "shortcuts" key puts back every default: sidebar "s", alias "L" and newTab
  // "t".
  setState("{}");
  EXPECT_EQ(sidebar->keyEquivalent, "s");
  EXPECT_EQ(layout->itemAtIndex(at + 1)->keyEquivalent, "L");
  EXPECT_EQ(MainMenu::commandItem("newTab")->keyEquivalent, "t");
}

// Nothing is announced before the UI's first push. After that, a title change keeps the same
// announcement, and only a change of keys replaces it.
TEST_F(MenusTest, ShortcutsAreAnnouncedOnlyOnceTheUIPushedAndOnlyWhenKeysChange) {
  EXPECT_FALSE(MainMenu::announcedShortcuts());
  setState("{}");
  ASSERT_TRUE(MainMenu::announcedShortcuts());
  auto first = *MainMenu::announcedShortcuts();
  setState(R"({"titles": {"newTab": "Open a Tab"}})");
  EXPECT_EQ(*MainMenu::announcedShortcuts(), first);
  setState(R"({"shortcuts": {"newTab": [["y", "command"]]}})");
  EXPECT_NE(*MainMenu::announcedShortcuts(), first);
}

// Rows are indexed by id. Bookmark openers and moveTabToWindow:new are left out, while profile
// commands are listed per profile id.
TEST_F(MenusTest, TheShortcutListLeavesOutDynamicCommandsAndListsSystemItems) {
  setState(R"({"profiles": [{"id": "a", "title": "A", "current": true}, {"id": "b", "title": "B"}]})");
  MainMenu::bookmarks()->addItem(CommandItem::direct("openBookmark", std::string("b1"), "Bookmark"));
  // make takes the title, the action selector and the key. A capital key means shift, so the
  // listed row gives key "k" with shift and command.
  auto system = appkit::NSMenuItem::make("Transpose", "transpose:", "K");
  itemAt({"Edit"})->submenu()->addItem(system);
  auto rows = MainMenu::shortcutList();
  std::map<std::string, velto::Value> byId;
  for (const auto& r : rows) byId[r["id"].asString()] = r;
  // An item with no command id is listed as "system:" plus its menu path joined by " > " and its
  // title. Such a row is marked not remappable.
  EXPECT_FALSE(byId.count("openBookmark:b1"));
  EXPECT_FALSE(byId.count("moveTabToWindow:new"));
  EXPECT_TRUE(byId.count("switchProfile:a"));
  EXPECT_TRUE(byId.count("newRiredoVelto:b"));
  ASSERT_TRUE(byId.count("toggleSidebar"));
  EXPECT_EQ(velto::JSONText(byId["toggleSidebar"], {.sortedKeys = true}),
            R"({"id":"toggleSidebar","mouseBindable":true,"path":["View","Browser Layout"],"remappable":true,"title":"Auto-Hide Tabs"})");
  // Some listed commands, like the tab switcher and quit, are marked not bindable to a mouse
  // button.
  EXPECT_FALSE(byId["tabSwitcher:forward"]["mouseBindable"].asBool());
  EXPECT_FALSE(byId["std:quit:"]["mouseBindable"].asBool());
  ASSERT_TRUE(byId.count("system:Edit > Transpose"));
  EXPECT_EQ(velto::JSONText(byId["system:Edit > Transpose"], {.sortedKeys = true}),
            R"({"id":"system:Edit > Transpose","key":"k","modifiers":["shift","command"],"path":["Edit"],"remappable":false,"title":"Transpose"})");
}

// The Dock menu's titles depend on the profile count. With no profile or one profile it shows
// plain rows; with two it shows one row per profile; with three it shows "New Window in Profile"
// submenus instead.
TEST_F(MenusTest, TheDockMenuOffersWindowsPerProfileAndSendsNoWindowId) {
  struct Case {
    std::string profiles;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"[]", {"New Window", "New Incognito Window", "New Riredo Tamsel Window"}},
      {R"([{"id": "p", "title": "Personal"}])", {"New Window", "New Incognito Window", "New Riredo Tamsel Window"}},
      {R"([{"id": "p", "title": "Personal"}, {"id": "w", "title": "Work"}])",
       {"New Personal Window", "New Work Window", "New Incognito Window", "New Riredo Tamsel Window",
        "New Riredo Tamsel Window in Profile"}},
      {R"([{"id": "a", "title": "A"}, {"id": "b", "title": "B"}, {"id": "c", "title": "C"}])",
       {"New Window", "New Window in Profile", "New Incognito Window", "New Riredo Tamsel Window",
        "New Riredo Tamsel Window in Profile"}},
  };
  for (const Case& c : cases) {
    setState(R"({"profiles": )" + c.profiles + "}");
    auto dock = MainMenu::dockMenu();
    EXPECT_EQ(titles(dock), c.titles) << c.profiles;
  }
  // The state still holds the three profiles A, B and C from the last case.
  openBrowser("w1");
  auto dock = MainMenu::dockMenu();
  EXPECT_THAT(titles(dock->itemAtIndex(1)->submenu()), ElementsAre("A", "B", "C"));
  EXPECT_TRUE(appkit::testing::chooseMenuItem(dock->itemAtIndex(1)->submenu()->itemAtIndex(1)));
  settle();
  // A Dock choice names the profile as its argument and carries no window, so windowId is null
  // even though a window is open.
  EXPECT_THAT(commands(), ElementsAre(cmdEvent("newWindow", "b", "")));
}

// Profiles, other windows and bookmarksShown all come from the pushed state. With bookmarksShown
// false, all four fixed bookmark rows are hidden.
TEST_F(MenusTest, TheProfileAndBookmarkMenusFollowTheState) {
  setState(R"({"profiles": [{"id": "a", "title": "A", "current": true}, {"id": "b", "title": "B"}],
               "windows": [{"id": "w2", "title": "Other"}], "bookmarksShown": false})");
  EXPECT_FALSE(MainMenu::profilesItem()->hidden);
  EXPECT_THAT(titles(MainMenu::profiles(), false),
              ElementsAre("A", "A \u2197", "B", "B \u2197", "-", "Next Profile", "Previous Profile", "-", "New Profile\u2026"));
  EXPECT_EQ(MainMenu::profiles()->itemAtIndex(0)->state, appkit::NSControlStateValueOn);
  EXPECT_TRUE(MainMenu::profiles()->itemAtIndex(1)->hidden);  // no shortcut bound to it
  // Other windows are listed above a separator and the New Window row.
  EXPECT_THAT(titles(MainMenu::moveToWindow()), ElementsAre("Other", "-", "New Window"));
  for (const auto& item : MainMenu::bookmarkItems()) EXPECT_TRUE(item->hidden);

  // setMenuBookmarks pushes a tree of bookmark nodes. A node with children becomes a submenu, and
  // a node with a url becomes a link row.
  call("setMenuBookmarks", {*velto::parseJSON(R"js({"bookmarksBar": [
      {"id": "f1", "title": "Work (Arc)", "children": [
          {"id": "f2", "title": "Docs", "children": [{"id": "l1", "title": "", "url": "https://example.com/"}]}]},
      {"id": "f3", "title": "Scripts", "children": [{"id": "l2", "title": "Run", "url": "javascript:run()"}]}]})js")});
  auto bar = MainMenu::bookmarks()->itemWithTitle("Bookmarks Bar")->submenu();
  auto arc = bar->itemWithTitle("Work (Arc)")->submenu();
  // A folder's submenu ends with a separator and "Add to Sidebar as Group". This top-level folder
  // also gets a restore row whose argument is the folder's id, "f1".
  EXPECT_THAT(titles(arc), ElementsAre("Docs", "-", "Add to Sidebar as Group", "Restore Arc Folders as Groups"));
  EXPECT_EQ(asCommandItem(arc->itemAtIndex(3))->arg, std::optional<std::string>("f1"));
  // A link with an empty title is shown under its url.
  EXPECT_THAT(titles(arc->itemAtIndex(0)->submenu()), ElementsAre("https://example.com/", "-", "Add to Sidebar as Group"));
  // The Scripts folder gets no group rows; its submenu holds only its link.
  EXPECT_THAT(titles(bar->itemWithTitle("Scripts")->submenu()), ElementsAre("Run"));
  EXPECT_THAT(titles(MainMenu::bookmarks()->itemWithTitle("Other Bookmarks")->submenu()), ElementsAre("Empty"));
  // The first bookmarks push sets the revision to 1. A later state push without bookmarks keeps
  // both the tree and the revision.
  EXPECT_EQ(MenuState::current().bookmarksRevision, std::optional<int64_t>(1));
  setState("{}");
  EXPECT_EQ(MenuState::current().bookmarksRevision, std::optional<int64_t>(1));
  EXPECT_TRUE(MainMenu::bookmarks()->itemWithTitle("Bookmarks Bar"));
}

// showMenu resolves with the chosen row's id, or with null when nothing was chosen. Keep-open rows
// send a menu.pick each time they are clicked and leave the menu open.
TEST_F(MenusTest, AContextMenuAnswersTheChosenRowAndKeepOpenRowsTellTheUI) {
  auto rows = *velto::parseJSON(R"([{"id": "copy", "title": "Copy"}, {"separator": true},
      {"id": "off", "title": "Off", "enabled": false},
      {"id": "more", "title": "More", "children": [{"id": "inner", "title": "Inner"}]}])");
  // Nothing chosen: null.
  EXPECT_TRUE(call("showMenu", {rows}).value.isNull());
  // The pick of a row the test user makes.
  auto observer = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSMenuDidBeginTrackingNotification, nullptr, [](const foundation::Notification&) {
        // openMenu is a weak pointer, so lock() gives null once no context menu is showing.
        if (auto menu = MenusModule::openMenu().lock()) appkit::testing::pickNextPopUpItem(menu->itemAtIndex(0));
      });
  EXPECT_EQ(call("showMenu", {rows}).value, velto::Value("copy"));
  foundation::NotificationCenter::defaultCenter().removeObserver(observer);

  auto keep = *velto::parseJSON(R"([{"id": "pin", "title": "Pin", "keepOpen": true}])");
  std::shared_ptr<KeepOpenMenuRow> row;
  auto rowWatch = foundation::NotificationCenter::defaultCenter().addObserver(
      appkit::NSMenuDidBeginTrackingNotification, nullptr, [&](const foundation::Notification&) {
        auto menu = MenusModule::openMenu().lock();
        // A keep-open row is an item view of type KeepOpenMenuRow. Each mouseUp on it sends one
        // pick while the menu stays open.
        row = std::dynamic_pointer_cast<KeepOpenMenuRow>(menu->itemAtIndex(0)->view);
        row->mouseUp(nullptr);
        row->mouseUp(nullptr);
        // updateMenu finds the open row by its id "pin" and changes its title and check mark in
        // place.
        MenusModule::updateMenu({[] {
          shell::MenuItem r;
          r.id = "pin";
          r.title = "Pinned";
          r.checked = true;
          return r;
        }()});
      });
  EXPECT_TRUE(call("showMenu", {keep}).value.isNull());
  foundation::NotificationCenter::defaultCenter().removeObserver(rowWatch);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->checked);
  EXPECT_EQ(row->title, "Pinned");
  // Keep-open picks carry the row's id as their argument and no window. Unlike commands, they have
  // no focusGeneration key.
  EXPECT_THAT(commands(), ElementsAre(R"({"arg":"pin","command":"menu.pick","epoch":null,"windowId":null})",
                                      R"({"arg":"pin","command":"menu.pick","epoch":null,"windowId":null})"));
}

// menuBar returns a catalog of the bar's items with stable refs. A ref is "sel:" plus a selector
// or "cmd:" plus a command id, then "@" and the titles of the path joined by \x1f.
TEST_F(MenusTest, TheCatalogDescribesTheMenuBarAndRemoteItemsPassTheirChecks) {
  auto rows = call("menuBar", {}).value;
  ASSERT_TRUE(rows.isArray());
  const velto::Value* window = nullptr;
  for (const auto& r : rows.asArray())
    if (r["title"] == velto::Value("Window")) window = &r;
  ASSERT_TRUE(window);
  const auto& sub = (*window)["submenu"].asArray();
  // The Window menu's live window list is described as one "dynamic@list@Window" entry. Its path
  // ends at the menu's item count.
  EXPECT_EQ(sub.back()["ref"], velto::Value("dynamic@list@Window"));
  EXPECT_EQ(sub.back()["path"].asArray().back().asInt(), itemAt({"Window"})->submenu()->numberOfItems());
  std::string minimize = OpenSurfaces::ref(itemAt({"Window", "Minimize"}));
  EXPECT_EQ(minimize, "sel:performMiniaturize:@Window\x1fMinimize");
  EXPECT_EQ(OpenSurfaces::ref(itemAt({"View", "Appearance", "Dark"})), "cmd:setAppearance:dark@View\x1f" "Appearance\x1f" "Dark");

  auto refused = [&](const std::string& ref, const std::string& id) { return call("performMenuBarItem", {velto::Value(ref), velto::Value(id)}); };
  // With no window open, the ref is answered with no_window.
  auto missing = refused("cmd:newTab@File\x1fNew Tab", "w1");
  EXPECT_EQ(missing.code, "no_window");
  EXPECT_EQ(missing.message, "There's no native menu bar item with that ref; menus.bar lists them.");
  openBrowser("w1");
  // Quit is refused even with a matching window. Only editing and window items may be chosen this
  // way.
  auto quit = refused(OpenSurfaces::ref(itemAt({MainMenu::appName(), "Quit " + MainMenu::appName()})), "w1");
  EXPECT_EQ(quit.code, "refused");
  EXPECT_THAT(quit.message, ::testing::EndsWith(" isn't an editing or window item the velto command may choose (quitting, "
                                                "hiding, closing windows and updates have their own paths or stay with you)."));
  // Minimize acts on the key window, w1, so naming w2 is refused. Naming w1 performs the item,
  // resolves with its title and miniaturizes the window.
  auto other = refused(minimize, "w2");
  EXPECT_THAT(other.message, ::testing::EndsWith(" acts on the key window, and that isn't the window the velto command named."));
  auto done = refused(minimize, "w1");
  EXPECT_TRUE(done.resolved) << done.message;
  EXPECT_EQ(done.value, velto::Value("Minimize"));
  EXPECT_TRUE(WindowManager::shared().window("w1")->isMiniaturized());
}

// With capture on, each captured page menu is announced with a new id. A newer capture drops the
// older one, so at most one stays open.
TEST_F(MenusTest, CapturedPageMenusAreAnnouncedListedAndDropped) {
  appkit::WindowRef w = openBrowser("w1");
  call("capturePageMenus", {velto::Value(true)});
  auto post = [&] {
    foundation::NotificationCenter::defaultCenter().post(
        "VeltoPageMenuCaptured", nullptr,
        *velto::parseJSON(R"({"tab": "t1", "window": )" + std::to_string(w->windowNumber()) + R"(, "link": "",
            "items": [{"separator": true}, "text", {"title": "Hidden", "hidden": true}, {"title": "Only"}]})"));
  };
  post();
  post();
  auto events = surfaces();
  ASSERT_EQ(events.size(), 3u);
  // The second capture produces two events: m1 dropped, then m2 announced. That makes three events
  // in all.
  EXPECT_THAT(events[0], ::testing::HasSubstr(R"("id":"m1")"));
  EXPECT_THAT(events[1], ::testing::HasSubstr(R"({"epoch":null,"id":"m1","kind":"page","type":"menuDropped"})"));
  EXPECT_THAT(events[2], ::testing::HasSubstr(R"("id":"m2")"));
  auto open = call("openSurfaces", {}).value.asArray();
  ASSERT_EQ(open.size(), 1u);
  // The separator row is kept, while the plain string and the hidden row are left out. Paths keep
  // the rows' original positions, [0] and [3].
  EXPECT_EQ(velto::JSONText(open[0]["items"], {.sortedKeys = true}),
            R"([{"checked":false,"command":0,"enabled":false,"path":[0],"separator":true,"title":""},)"
            R"({"checked":false,"command":0,"enabled":false,"path":[3],"separator":false,"title":"Only"}])");
  // An unknown surface id is answered with no_window.
  EXPECT_EQ(call("dismissSurface", {velto::Value("m9")}).code, "no_window");
  // Moving the clock on 61 seconds drops the open capture. The one surface event left afterwards
  // names m2.
  foundation::RunLoop::main().advance(std::chrono::seconds(61));
  EXPECT_TRUE(call("openSurfaces", {}).value.asArray().empty());
  EXPECT_THAT(surfaces(), ElementsAre(::testing::HasSubstr(R"("id":"m2")")));
}


// A "mouseShortcuts" entry maps a command to a button name followed by modifiers. Here button
// number 2 answers mouse:middle and button number 4 answers mouse:5.
TEST_F(MenusTest, AMouseButtonBindingRunsItsCommandInBrowserWindowsAndSwallowsTheClick) {
  appkit::WindowRef w = openBrowser("w1");
  setState(R"({"mouseShortcuts": {"closeTab": ["mouse:middle"], "newTab": ["mouse:5", "shift", "command"],
                                  "bogus": ["mouse:9"], "tabSwitcher:forward": ["mouse:4"]}})");
  // The monitor is installed once some binding exists. "installs" counts the installations.
  EXPECT_EQ(call("mouseShortcutMonitor", {}).value, *velto::parseJSON(R"({"installed": true, "installs": 1})"));
  int reached = 0;
  uint64_t pageMonitor = appkit::NSApplication::shared().addLocalMonitorForEventsMatchingMask(
      appkit::eventMask(appkit::NSEventType::otherMouseDown) | appkit::eventMask(appkit::NSEventType::otherMouseUp),
      [&](const appkit::EventRef& e) {
        ++reached;
        return e;
      });
  appkit::testing::otherClick(w, {10, 10}, 2);
  appkit::testing::otherClick(w, {10, 10}, 2, F::shift);          // other modifiers: no binding
  appkit::testing::otherClick(w, {10, 10}, 4, F::shift | F::command | F::capsLock);
  appkit::testing::otherClick(w, {10, 10}, 3);                    // the tab switcher never fires
  settle();
  auto sent = commands();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"({"arg":null,"command":"closeTab","epoch":null,"focusGeneration":null,"mouseButton":"middle","windowId":"w1"})");
  EXPECT_EQ(sent[1], R"({"arg":null,"command":"newTab","epoch":null,"focusGeneration":null,"mouseButton":"button5","windowId":"w1"})");
  // The bound clicks are swallowed. Only the two unbound ones reach the later monitor, each once
  // on the way down and once on the way up, which makes 4.
  EXPECT_EQ(reached, 4);  // the unbound clicks only: the monitor after ours saw them, down and up
  appkit::NSApplication::shared().removeMonitor(pageMonitor);

  // Clearing the bindings removes the monitor, and binding again installs a new one, so installs
  // becomes 2.
  setState("{}");
  EXPECT_EQ(call("mouseShortcutMonitor", {}).value, *velto::parseJSON(R"({"installed": false, "installs": 1})"));
  setState(R"({"mouseShortcuts": {"closeTab": ["mouse:middle"]}})");
  EXPECT_EQ(call("mouseShortcutMonitor", {}).value, *velto::parseJSON(R"({"installed": true, "installs": 2})"));
}

// recordShortcut resolves with the first key it accepts, or with null when cancelled. Starting a
// second recording resolves the first with null right away.
TEST_F(MenusTest, RecordingTakesTheFirstAcceptableKeyAndCancelsOnEscapeOrASecondRecording) {
  openBrowser("w1");
  auto record = [&] { return callPending("recordShortcut"); };
  auto first = record();
  auto second = record();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->value.isNull());
  int beeps = appkit::testing::beeps();
  // A plain key, or an arrow with no modifier, is refused with a beep, and recording goes on.
  appkit::testing::pressKey("k");                          // alone: beeps, keeps recording
  appkit::testing::pressKey("\xEF\x9C\x82", F::function);  // an arrow alone too
  settle();
  EXPECT_EQ(appkit::testing::beeps(), beeps + 2);
  EXPECT_FALSE(second->has_value());
  appkit::testing::pressKey("K", F::command | F::shift);
  settle();
  ASSERT_TRUE(second->has_value());
  // The recorded key is lowercase, with shift listed among the modifiers. The press is consumed,
  // so no command runs.
  EXPECT_EQ(velto::JSONText((*second)->value, {.sortedKeys = true}), R"({"key":"k","modifiers":["shift","command"]})");
  EXPECT_TRUE(commands().empty());  // the recorded key ran no command

  auto third = record();
  // Escape cancels the recording, which resolves with null.
  appkit::testing::pressKey("\x1b", 0, 53);
  settle();
  ASSERT_TRUE(third->has_value());
  EXPECT_TRUE((*third)->value.isNull());
  auto f5 = record();
  // A function key alone is accepted. It is recorded as its own character with no modifiers.
  appkit::testing::pressKey("\xEF\x9C\x88", F::function);
  settle();
  ASSERT_TRUE(f5->has_value());
  EXPECT_EQ(velto::JSONText((*f5)->value, {.sortedKeys = true}), std::string(R"({"key":")") + "\xEF\x9C\x88" + R"(","modifiers":[]})");
}


// When the state sets undoReopensClosedTab, Undo is retitled and chooses reopenClosedTab instead
// of undoing.
TEST_F(MenusTest, UndoReopensTheClosedTabOutsideTextAndWindowActionsRunNatively) {
  appkit::WindowRef w = openBrowser("w1");
  auto undo = itemAt({"Edit", "Undo"});
  ASSERT_TRUE(undo);
  setState(R"({"undoReopensClosedTab": true})");
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(undo));
  EXPECT_EQ(undo->title, "Undo Close Tab");
  EXPECT_TRUE(appkit::testing::chooseMenuItem(undo));
  settle();
  EXPECT_THAT(commands(), ElementsAre(cmdEvent("reopenClosedTab", "", "w1")));
  // Disabled by the UI: the item reads its own title again.
  setState(R"({"undoReopensClosedTab": true, "disabled": ["reopenClosedTab"]})");
  MenuTarget::shared().validateMenuItem(undo);
  EXPECT_EQ(undo->title, "Undo");

  auto keepOnTop = itemAt({"Window", "Keep Window on Top"});
  EXPECT_TRUE(MenuTarget::shared().validateMenuItem(keepOnTop));
  EXPECT_EQ(keepOnTop->state, appkit::NSControlStateValueOff);
  // Each choice toggles the window's level between 3 and 0. The item's check state follows the
  // level on the next validation.
  EXPECT_TRUE(appkit::testing::chooseMenuItem(keepOnTop));
  EXPECT_EQ(w->level(), 3);
  MenuTarget::shared().validateMenuItem(keepOnTop);
  EXPECT_EQ(keepOnTop->state, appkit::NSControlStateValueOn);
  EXPECT_TRUE(appkit::testing::chooseMenuItem(keepOnTop));
  EXPECT_EQ(w->level(), 0);

  // The page view's app-wide keys: Settings runs, other keys don't.
  auto key = [&](const std::string& chars) {
    return appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, F::command, 0, w->windowNumber(), {chars, chars, 0, false});
  };
  // performAppWideKey answers command-comma with openSettings and returns false for command-T.
  EXPECT_TRUE(MainMenu::performAppWideKey(key(",")));
  EXPECT_FALSE(MainMenu::performAppWideKey(key("t")));
  settle();
  EXPECT_THAT(commands(), ElementsAre(cmdEvent("openSettings", "", "w1")));
}


// The first share row already has one child, so its submenu keeps just that child with the choose:
// action. The other share row gets the sharing services, which here come to just "More…".
TEST_F(MenusTest, ShareRowsAndTheShareMenuListTheServicesOnceBelowTheirCommand) {
  auto choice = std::make_shared<MenuChoice>();
  shell::MenuItem both, share, swatch, clear;
  both.id = "both";
  both.share = true;
  both.children = std::vector<shell::MenuItem>(1);
  share.id = "page";
  share.share = true;
  swatch.swatch = "#ff8000";
  clear.swatch = "not a colour";
  auto menu = MenusModule::contextMenu({both, share, swatch, clear}, choice);
  EXPECT_EQ(menu->itemAtIndex(0)->submenu()->numberOfItems(), 1);
  EXPECT_EQ(menu->itemAtIndex(0)->submenu()->itemAtIndex(0)->action, "choose:");
  EXPECT_THAT(titles(menu->itemAtIndex(1)->submenu()), ElementsAre("More\u2026"));
  // A swatch that parses as a colour gives the row an image. An unparseable swatch gives it none.
  EXPECT_TRUE(menu->itemAtIndex(2)->image);
  EXPECT_FALSE(menu->itemAtIndex(3)->image);

  openBrowser("w1");
  auto shareMenu = itemAt({"File", "Share"})->submenu();
  // Its key equivalent is answered without filling the menu.
  appkit::testing::pressKey("s", F::option | F::command);
  settle();
  EXPECT_THAT(commands(), ElementsAre(cmdEvent("share", "", "w1")));
  EXPECT_THAT(titles(shareMenu), ElementsAre("Share\u2026", "-"));
  // Repeated updates fill the services only once.
  shareMenu->update();
  shareMenu->update();
  EXPECT_THAT(titles(shareMenu), ElementsAre("Share\u2026", "-", "More\u2026"));
  setState(R"({"disabled": ["share"]})");
  shareMenu->update();
  // Disabling "share" disables the Share… row and its key, but the service rows stay enabled.
  EXPECT_TRUE(shareMenu->itemAtIndex(2)->enabled);
  EXPECT_FALSE(shareMenu->itemAtIndex(0)->enabled);
  appkit::testing::pressKey("s", F::option | F::command);
  settle();
  EXPECT_TRUE(commands().empty());
}


// Each show completes exactly once. A string that isn't a url completes at once without showing
// anything, and a new show completes the one before it.
TEST_F(MenusTest, TheShareSheetOpensTowardsTheMiddleAndCompletesOncePerShow) {
  openBrowser("w1");
  appkit::testing::sharingShown().clear();
  int done = 0;
  SharePicker::show("not a url", std::nullopt, std::string("w1"), std::nullopt, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(appkit::testing::sharingShown().empty());
  int first = 0, second = 0;
  SharePicker::show("https://example.com/a", std::nullopt, std::string("w1"), std::vector<double>{10, 10, 20, 20},
                    [&] { ++first; });
  // The anchors sit at x 10 and x 700, which gives different edges (2 and 0). An untitled url is
  // shown under its host, and a given title is used as it is.
  SharePicker::show("https://example.com/b", std::string("B"), std::string("w1"), std::vector<double>{700, 10, 20, 20},
                    [&] { ++second; });
  EXPECT_EQ(first, 1);  // the second show ended the first
  EXPECT_EQ(second, 0);
  settle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  const auto& shown = appkit::testing::sharingShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].edge, 2);
  EXPECT_EQ(shown[0].items[0].title, "example.com");
  EXPECT_EQ(shown[1].edge, 0);
  EXPECT_EQ(shown[1].items[0].title, "B");
  // Empty text completes at once.
  SharePicker::showText("", std::string("w1"), std::nullopt, [&] { ++done; });
  EXPECT_EQ(done, 2);
}


// Recording a mouse button works only outside browser windows. A click in a browser window
// resolves the recording with null.
TEST_F(MenusTest, AMouseButtonIsRecordedOnlyOutsideBrowserWindowsAndItsReleaseIsSwallowed) {
  appkit::WindowRef browser = openBrowser("w1");
  shell::OpenWindowOptions settings;
  settings.kind = shell::WindowKind::settings;
  WindowManager::shared().open("settings", settings, true);
  // The clock is moved on and the queue drained before the settings window is looked up.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(700));
  settle();
  appkit::WindowRef aux = WindowManager::shared().window("settings");
  ASSERT_TRUE(aux);
  auto record = [&] { return callPending("recordShortcut"); };
  auto inBrowser = record();
  appkit::testing::otherClick(browser, {10, 10}, 3);
  settle();
  ASSERT_TRUE(inBrowser->has_value());
  EXPECT_TRUE((*inBrowser)->value.isNull());

  int reached = 0;
  auto recorded = record();
  auto& app = appkit::NSApplication::shared();
  auto button = [&](appkit::NSEventType type) {
    return appkit::NSEvent::otherMouseEvent(type, {10, 10}, F::option, 0, aux->windowNumber(), 1, 2);
  };
  app.postEvent(button(appkit::NSEventType::otherMouseDown));
  settle();
  // Whatever comes after the recorder's monitors would see the release if it got through.
  uint64_t after = app.addLocalMonitorForEventsMatchingMask(appkit::eventMask(appkit::NSEventType::otherMouseUp),
                                                            [&](const appkit::EventRef& e) {
                                                              ++reached;
                                                              return e;
                                                            });
  // The release that follows the recorded press is swallowed, so reached ends at 1. The second
  // release gets through.
  app.postEvent(button(appkit::NSEventType::otherMouseUp));
  app.postEvent(button(appkit::NSEventType::otherMouseUp));  // a later release passes again
  settle();
  app.removeMonitor(after);
  ASSERT_TRUE(recorded->has_value());
  // The click is recorded as mouse:middle with the option modifier.
  EXPECT_EQ(velto::JSONText((*recorded)->value, {.sortedKeys = true}), R"({"key":"mouse:middle","modifiers":["option"]})");
  EXPECT_EQ(reached, 1);
}


// Extension icons come as data URLs. A decoded icon is cached and reused, while one that fails to
// decode is neither shown nor cached.
TEST_F(MenusTest, ExtensionIconsAreDecodedOnceAndABadIconIsTriedAgain) {
  const std::string png =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  setState(R"({"extensions": [{"id": "e1", "title": "One", "icon": ")" + png + R"("}, {"id": "e2", "title": "Two", "icon": "nope"}]})");
  auto menu = MainMenu::extensions();
  EXPECT_THAT(titles(menu), ElementsAre("One", "Two", "-", "Manage Extensions\u2026", "Add Extension\u2026"));
  ASSERT_TRUE(menu->itemAtIndex(0)->image);
  // The decoded icon is shown 16 points wide.
  EXPECT_EQ(menu->itemAtIndex(0)->image->size().width, 16);
  EXPECT_FALSE(menu->itemAtIndex(1)->image);
  EXPECT_EQ(MainMenu::extensionIcons().size(), 1u);
  auto first = menu->itemAtIndex(0)->image;
  setState(R"({"extensions": [{"id": "e1", "title": "One again", "icon": ")" + png + R"("}]})");
  // The same icon string gives back the same cached image even after the extension is retitled.
  EXPECT_EQ(menu->itemAtIndex(0)->image, first);
  EXPECT_TRUE(MainMenu::commandItem("pinExtensions")->hidden);
}

// KeyEquivalentMatch accepts a capital key with or without shift in the mask, and "+" with or
// without shift. It refuses lowercase "a" against a shifted "A", and an empty key never matches.
TEST(KeyEquivalentMatchTest, LayoutsAndShiftAreTolerated) {
  struct Case {
    std::string key;
    uint64_t mask;
    std::string typed, plain;
    uint64_t flags;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"K", F::command, "K", "K", F::command | F::shift, true},
      {"+", F::command, "+", "+", F::command | F::shift, true},  // Shift-= gives "+"
      {"+", F::command, "+", "+", F::command, true},
      {"a", F::command, "A", "A", F::command | F::shift, false},
      {"", F::command, "a", "a", F::command, false},
  };
  for (const Case& c : cases) {
    auto item = appkit::NSMenuItem::make("x", "a:", c.key);
    item->keyEquivalentModifierMask = c.mask;
    auto e = appkit::NSEvent::keyEvent(appkit::NSEventType::keyDown, {}, c.flags, 0, 0, {c.typed, c.plain, 0, false});
    EXPECT_EQ(KeyEquivalentMatch::matches(*item, *e), c.matches) << c.key << " " << c.typed;
  }
  // Only a single character that counts as a function key passes. The text "F1", another single
  // character and two function characters in a row are all refused.
  EXPECT_TRUE(GlobalChordRule::isFunctionKey("\xEF\x9C\x84"));
  EXPECT_FALSE(GlobalChordRule::isFunctionKey("F1"));
  EXPECT_FALSE(GlobalChordRule::isFunctionKey("\xEF\x9C\xA7"));
  EXPECT_FALSE(GlobalChordRule::isFunctionKey("\xEF\x9C\x84\xEF\x9C\x84"));
}

// MenuState is shared static state, so it is reset before and after this test. make builds a new
// state from an update but keeps the current bookmarks and their revision.
TEST(MenuStateTest, AnUpdateReplacesTheStateButKeepsTheBookmarks) {
  MenuState::current() = {};
  MenuState::sentBookmarks().reset();
  shell::MenuStateUpdate empty;
  MenuState::current() = MenuState::make(empty);
  // An empty update still gives a state with fromApp true and bookmarks shown, and with no
  // revision.
  EXPECT_TRUE(MenuState::current().fromApp);
  EXPECT_TRUE(MenuState::current().bookmarksShown);
  EXPECT_FALSE(MenuState::current().bookmarksRevision);
  shell::MenuBookmarks b;
  b.bookmarksBar.push_back({});
  // Every setBookmarks call raises the revision, even with the same content: two calls give 2, and
  // a third gives 3.
  MenuState::setBookmarks(b);
  MenuState::setBookmarks(b);
  shell::MenuStateUpdate u;
  u.checked = std::vector<std::string>{"x", "x"};
  u.warnBeforeQuitting = true;
  MenuState::current() = MenuState::make(u);
  // Repeated entries in checked collapse to one.
  EXPECT_EQ(MenuState::current().checked.size(), 1u);
  EXPECT_EQ(MenuState::current().bookmarksRevision, std::optional<int64_t>(2));
  EXPECT_EQ(MenuState::current().bookmarks.bookmarksBar.size(), 1u);
  MenuState::setBookmarks(b);
  EXPECT_EQ(MenuState::current().bookmarksRevision, std::optional<int64_t>(3));
  EXPECT_TRUE(MenuState::current().warnBeforeQuitting);
  MenuState::current() = {};
  MenuState::sentBookmarks().reset();
}

}  // namespace
}  // namespace menus::testing
