// The command vocabulary against the table it is written from, row by row in a notation of its
// own (keys by name, modifiers as words), and the menu items made from it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "shell/menus/command_item.h"
#include "shell/menus/command_table.h"
#include "shell/menus/modifier_name.h"

namespace {

namespace F = appkit::NSEventModifierFlags;

// One row per shortcut id. A nullopt title means the id has no entry in `titles()`, and an empty
// keys list means no entry in `keys()`.
struct Row {
  bool numbered;  // a command id of its own (else an argument's or a standard action's shortcut id)
  const char* id;
  std::optional<std::string> title;
  std::vector<std::string> keys;  // "key|mod+mod", special keys as <name>
};

// The rows keep the table's declared order, because the first test compares the numbered ones as a
// sequence. Argument and "std:" rows sit among them and are filtered out there. Within a row the
// keys are in default order, and the first is the primary.
const std::vector<Row> kRows = {
    {true, "newTab", "New Tab", {"t|cmd"}},
    {true, "newWindow", "New Window", {"n|cmd"}},
    {true, "newIncognitoWindow", "New Incognito Window", {"n|shift+cmd"}},
    {true, "newRiredoVelto", "New Riredo Tamsel Window", {"n|opt+cmd"}},
    {true, "toggleOpenLinksInRiredoVelto", "Open Links from Other Apps in Main Window", {}},
    {true, "reopenClosedTab", "Reopen Closed Tab", {"t|shift+cmd"}},
    {true, "reopenClosedWindow", "Reopen Closed Window", {}},
    {true, "restoreClosed", std::nullopt, {}},
    {true, "clearRecentlyClosed", "Clear Recently Closed", {}},
    {true, "focusCommandBar", "Open Command Bar", {"l|cmd", "<f5>|ctrl"}},
    {true, "closeTab", "Close Tab", {"w|cmd"}},
    {true, "closeAllTabs", "Close All Tabs", {"k|shift+cmd"}},
    {true, "closeDuplicateTabs", "Close Duplicate Tabs", {}},
    {true, "print", "Print…", {"p|cmd"}},
    {true, "copyUrl", "Copy URL", {"c|shift+cmd"}},
    {true, "copyUrlAsMarkdown", "Copy URL as Markdown", {"c|opt+shift+cmd"}},
    {true, "findInPage", "Find…", {"f|cmd"}},
    {true, "findNext", "Find Next", {"g|cmd"}},
    {true, "findPrevious", "Find Previous", {"g|shift+cmd"}},
    {true, "hideElement", "Hide Element…", {"h|shift+cmd"}},
    {true, "showHiddenElements", "Hidden Elements on This Site…", {"u|shift+cmd"}},
    {true, "setAppearance", std::nullopt, {}},
    {false, "setAppearance:auto", "Automatic", {}},
    {false, "setAppearance:light", "Light", {}},
    {false, "setAppearance:dark", "Dark", {}},
    {true, "reload", "Refresh", {"r|cmd"}},
    {true, "forceReload", "Force Refresh the Page", {"r|shift+cmd"}},
    {true, "toggleTabLayout", "Show Tabs in Sidebar", {"s|shift+cmd"}},
    {true, "setTabLayout", std::nullopt, {}},
    {false, "setTabLayout:sidebarLeft", "Sidebar on Left", {}},
    {false, "setTabLayout:sidebarRight", "Sidebar on Right", {}},
    {false, "setTabLayout:top", "Top Tab Bar", {}},
    {true, "toggleSidebarSide", "Sidebar on Right", {}},
    {true, "toggleSidebar", "Auto-Hide Tabs", {"s|cmd", "l|shift+cmd", "f|shift+cmd"}},
    {true, "toggleCompactToolbar", "Compact Toolbar", {}},
    {true, "togglePinnedFold", "Collapse Pinned Tabs", {}},
    {true, "openSplitPane", "Open Split Pane", {"=|ctrl+shift", "+|ctrl"}},
    {true, "openSplitPaneBelow", "Open Split Pane Below", {"-|ctrl+shift", "_|ctrl"}},
    {true, "useSelectionForFind", "Use Selection for Find", {"e|cmd"}},
    {true, "findAndReplace", "Find and Replace…", {"f|opt+cmd"}},
    {true, "jumpToSelection", "Jump to Selection", {"j|cmd"}},
    {true, "focusNextPane", "Focus Next Split Pane", {"]|ctrl+shift", "}|ctrl"}},
    {true, "focusPreviousPane", "Focus Previous Split Pane", {"[|ctrl+shift", "{|ctrl"}},
    {true, "moveSplitPaneLeft", "Move Split Pane Left", {"<left>|ctrl+opt"}},
    {true, "moveSplitPaneRight", "Move Split Pane Right", {"<right>|ctrl+opt"}},
    {true, "moveSplitPaneUp", "Move Split Pane Up", {"<up>|ctrl+opt"}},
    {true, "moveSplitPaneDown", "Move Split Pane Down", {"<down>|ctrl+opt"}},
    {true, "toggleFullUrl", "Show Full URL", {}},
    {true, "toggleJavaScriptFromAppleEvents", "Allow JavaScript from Apple Events", {}},
    {true, "toggleAddressBar", "Show Address Bar in Sidebar", {}},
    {true, "toggleMinimalism", "Minimalism Mode", {"m|ctrl+cmd"}},
    {true, "cast", "Cast…", {}},
    {true, "zoomReset", "Zoom to Actual Size", {"0|cmd"}},
    {true, "zoomIn", "Zoom In", {"+|cmd", "=|cmd"}},
    {true, "zoomOut", "Zoom Out", {"-|cmd"}},
    {true, "devTools", "Developer Tools", {"i|opt+cmd"}},
    {true, "toggleDevTools", "Toggle Developer Tools", {"<f12>"}},
    {true, "javaScriptConsole", "JavaScript Console", {"j|opt+cmd"}},
    {true, "inspectElements", "Inspect Elements", {"c|opt+cmd"}},
    {true, "viewSource", "View Source", {"u|opt+cmd"}},
    {true, "back", "Go Back", {"[|cmd", "<left>|cmd"}},
    {true, "forward", "Go Forward", {"]|cmd", "<right>|cmd"}},
    {true, "nextTab", "Next Tab", {"]|shift+cmd", "}|cmd", "<pagedown>|ctrl", "<down>|opt+cmd"}},
    {true, "previousTab", "Previous Tab", {"[|shift+cmd", "{|cmd", "<pageup>|ctrl", "<up>|opt+cmd"}},
    {true, "selectTab", std::nullopt, {}},
    {false, "selectTab:1", "Select Tab 1", {"1|cmd"}},
    {false, "selectTab:2", "Select Tab 2", {"2|cmd"}},
    {false, "selectTab:3", "Select Tab 3", {"3|cmd"}},
    {false, "selectTab:4", "Select Tab 4", {"4|cmd"}},
    {false, "selectTab:5", "Select Tab 5", {"5|cmd"}},
    {false, "selectTab:6", "Select Tab 6", {"6|cmd"}},
    {false, "selectTab:7", "Select Tab 7", {"7|cmd"}},
    {false, "selectTab:8", "Select Tab 8", {"8|cmd"}},
    {true, "selectLastTab", "Select Last Tab", {"9|cmd"}},
    {true, "togglePin", "Move to Top Apps", {}},
    {false, "togglePin:tile", "Move Pinned Tab to Top Apps", {}},
    {true, "togglePinnedRow", "Move to Pinned", {"d|opt+shift+cmd"}},
    {true, "duplicateTab", "Duplicate", {}},
    {true, "moveTabToProfile", std::nullopt, {}},
    {true, "moveTabToWindow", std::nullopt, {}},
    {true, "bookmarkPage", "Add to Bookmarks…", {"d|cmd"}},
    {true, "addBookmarkToFolder", std::nullopt, {}},
    {true, "openBookmark", std::nullopt, {}},
    {true, "addFolderToSidebar", std::nullopt, {}},
    {true, "restoreArcFolders", std::nullopt, {}},
    {true, "toggleMute", "Mute Tab", {}},
    {true, "togglePageEngine", "Open Page in WebKit", {}},
    {true, "toggleReader", "Show Reader", {"r|opt+cmd"}},
    {true, "downloads", "Downloads", {"j|shift+cmd", "l|opt+cmd"}},
    {true, "mergeAllWindows", "Merge All Windows", {}},
    {true, "switchProfile", std::nullopt, {}},
    {true, "nextProfile", "Next Profile", {"<right>|opt+cmd"}},
    {true, "previousProfile", "Previous Profile", {"<left>|opt+cmd"}},
    {true, "newProfile", "New Profile…", {}},
    {true, "openSettings", "Settings…", {",|cmd"}},
    {true, "importBrowserData", "Import from Another Browser…", {}},
    {true, "showHistory", "Show History…", {"y|cmd"}},
    {true, "clearBrowsingData", "Clear Browsing Data…", {"<backspace>|shift+cmd"}},
    {true, "manageBookmarks", "Manage Bookmarks", {"b|opt+cmd"}},
    {true, "exportBookmarks", "Export Bookmarks…", {}},
    {true, "bookmarkAllTabs", "Bookmark All Tabs…", {"d|shift+cmd"}},
    {true, "setBookmarksBar", std::nullopt, {}},
    {false, "setBookmarksBar:always", "Always", {}},
    {false, "setBookmarksBar:newTab", "On New Tab Only", {}},
    {false, "setBookmarksBar:never", "Never", {}},
    {true, "toggleBookmarksBar", "Toggle Bookmarks Bar", {"b|shift+cmd"}},
    {true, "newTabInGroup", "New Tab in Group", {"t|opt+cmd", "c|ctrl+cmd"}},
    {true, "newGroupWithTabs", "New Group with Tab", {"n|ctrl+cmd", "p|ctrl+cmd"}},
    {true, "cleanUpTabs", "Clean Up Tabs", {"k|opt+cmd"}},
    {true, "tidyPins", "Tidy Pins", {}},
    {true, "sortTabs", std::nullopt, {}},
    {false, "sortTabs:site", "Sort Tabs by Site", {}},
    {false, "sortTabs:title", "Sort Tabs by Title", {}},
    {true, "searchTabs", "Search Tabs…", {"a|shift+cmd"}},
    {true, "renameTab", "Rename…", {}},
    {true, "changeTabIcon", "Change Icon…", {}},
    {true, "returnToPinnedUrl", "Back to Pinned URL", {"<return>|cmd"}},
    {true, "tabSwitcher", std::nullopt, {}},
    {false, "tabSwitcher:forward", "Tab Switcher (forward)", {"<tab>|ctrl"}},
    {false, "tabSwitcher:backward", "Tab Switcher (backward)", {"<tab>|ctrl+shift"}},
    {true, "share", "Share…", {"s|opt+cmd"}},
    {true, "reportProblem", "Report a Problem…", {"i|opt+shift+cmd"}},
    {true, "keyboardShortcuts", "Keyboard Shortcuts", {}},
    {true, "copyDiagnostics", "Copy Diagnostics", {}},
    {true, "copyLastFreeze", "Copy Last Freeze", {}},
    {true, "toolTour", "Tool Tour", {}},
    {true, "videoTour", "Video Tour", {}},
    {true, "releaseNotes", "Release Notes", {}},
    {true, "showOnboarding", "Show Onboarding", {}},
    {true, "taskManager", "Task Manager", {}},
    {true, "openExtension", std::nullopt, {}},
    {true, "addExtension", "Add Extension…", {}},
    {true, "manageExtensions", "Manage Extensions…", {}},
    {true, "pinExtensions", "Pin Extensions…", {}},
    {true, "autofill", std::nullopt, {}},
    {false, "autofill:contact", "Contact…", {}},
    {false, "autofill:passwords", "Passwords…", {}},
    {false, "autofill:creditCard", "Credit Card…", {}},
    {true, "openFile", "Open File…", {"o|cmd"}},
    {true, "savePage", "Save Page As…", {}},
    {true, "emailPageLocation", "Email Page Location", {"i|shift+cmd"}},
    {true, "printWithSystemDialog", "Print Using System Dialog…", {"p|opt+cmd"}},
    {true, "stop", "Stop", {".|cmd"}},
    {true, "caretBrowsing", "Caret Browsing", {"<f7>"}},
    {true, "moveTabDown", "Move Tab Down", {"<pagedown>|ctrl+shift"}},
    {true, "moveTabUp", "Move Tab Up", {"<pageup>|ctrl+shift"}},
    {true, "closeTabGroup", "Close Group", {"w|ctrl+cmd"}},
    {true, "openProfileMenu", "Show Profiles Menu", {"m|shift+cmd"}},
    {false, "std:quit:", std::nullopt, {"q|cmd"}},
    {false, "std:hide:", std::nullopt, {"h|cmd"}},
    {false, "std:hideOtherApplications:", std::nullopt, {"h|opt+cmd"}},
    {false, "std:closeWindow:", std::nullopt, {"w|shift+cmd"}},
    {false, "std:undo:", std::nullopt, {"z|cmd"}},
    {false, "std:redo:", std::nullopt, {"z|shift+cmd"}},
    {false, "std:cut:", std::nullopt, {"x|cmd"}},
    {false, "std:copy:", std::nullopt, {"c|cmd"}},
    {false, "std:paste:", std::nullopt, {"v|cmd"}},
    {false, "std:pasteAndMatchStyle:", std::nullopt, {"v|shift+cmd", "v|opt+shift+cmd"}},
    {false, "std:selectAll:", std::nullopt, {"a|cmd"}},
    {false, "std:showGuessPanel:", std::nullopt, {":|cmd"}},
    {false, "std:checkSpelling:", std::nullopt, {";|cmd"}},
    {false, "std:toggleFullScreen:", std::nullopt, {"f|fn", "f|ctrl+cmd"}},
    {false, "std:performMiniaturize:", std::nullopt, {"m|cmd"}},
    {false, "std:miniaturizeAll:", std::nullopt, {"m|opt+cmd"}},
};

// Parses one row key into a stored shortcut. For example, "c|opt+shift+cmd" gives key "c" with
// Option, Shift and Command, and "<f12>" gives the mapped key with no modifiers.
CommandTable::Shortcut readShortcut(const std::string& text) {
  // Names in angle brackets become the key characters the table stores. Any other key text, such
  // as a letter or punctuation, is kept as written.
  static const std::map<std::string, std::string> named = {
      {"<up>", "\xEF\x9C\x80"},       {"<down>", "\xEF\x9C\x81"},     {"<left>", "\xEF\x9C\x82"},
      {"<right>", "\xEF\x9C\x83"},    {"<f5>", "\xEF\x9C\x88"},       {"<f7>", "\xEF\x9C\x8A"},
      {"<f12>", "\xEF\x9C\x8F"},      {"<pageup>", "\xEF\x9C\xAC"},   {"<pagedown>", "\xEF\x9C\xAD"},
      {"<backspace>", "\b"},           {"<return>", "\r"},              {"<tab>", "\t"}};
  // Each modifier word stands for exactly one flag; the flags of a row are OR-ed together.
  static const std::map<std::string, uint64_t> mods = {
      {"cmd", F::command}, {"shift", F::shift}, {"opt", F::option}, {"ctrl", F::control}, {"fn", F::function}};
  // The search starts at index 1, so a key character at index 0 is never taken as the separator.
  // With no bar, the whole text is the key and the modifiers stay 0.
  size_t bar = text.find('|', 1);
  CommandTable::Shortcut s;
  s.key = text.substr(0, bar);
  if (auto it = named.find(s.key); it != named.end()) s.key = it->second;
  if (bar != std::string::npos) {
    std::string rest = text.substr(bar + 1);
    size_t at = 0;
    // Splits the text after the bar on "+". For "opt+shift+cmd" the words are "opt", "shift" and
    // then "cmd", which has no "+" after it and ends the loop.
    while (at <= rest.size()) {
      size_t plus = rest.find('+', at);
      std::string word = rest.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
      // An unknown word fails this expectation with the row's text; `mods.at` then throws
      // `std::out_of_range`.
      EXPECT_TRUE(mods.count(word)) << text;
      s.mods |= mods.at(word);
      if (plus == std::string::npos) break;
      at = plus + 1;
    }
  }
  return s;
}

// Only numbered rows are command ids; their sequence must equal `commandIds()`, and each must pass
// `isCommand`.
TEST(CommandTableTest, TheCommandIdsAreTheTablesInDeclaredOrder) {
  std::vector<std::string> expected;
  for (const Row& r : kRows) {
    if (r.numbered) expected.push_back(r.id);
  }
  // The count must equal `CommandTable::kCommandCount`.
  ASSERT_EQ(expected.size(), 123u);
  EXPECT_EQ(CommandTable::commandIds(), expected);
  for (const std::string& id : expected) EXPECT_TRUE(CommandTable::isCommand(id)) << id;
  // Neither argument ids nor "std:" ids count as commands.
  EXPECT_FALSE(CommandTable::isCommand("selectTab:3"));
  EXPECT_FALSE(CommandTable::isCommand("std:quit:"));
}

// Rebuilds both maps from the rows and compares them with the table's maps.
TEST(CommandTableTest, EveryTitleAndEveryDefaultShortcutIsTheTables) {
  std::map<std::string, std::string> titles;
  std::map<std::string, std::vector<CommandTable::Shortcut>> keys;
  for (const Row& r : kRows) {
    if (r.title) titles[r.id] = *r.title;
    // The `keys` map only gains an entry when a row has at least one key, so ids without shortcuts
    // stay absent, as in the table.
    for (const std::string& k : r.keys) keys[r.id].push_back(readShortcut(k));
  }
  // 132 titled rows and 99 rows with keys, the sizes stated in the table's header.
  EXPECT_EQ(titles.size(), 132u);
  EXPECT_EQ(keys.size(), 99u);
  EXPECT_EQ(CommandTable::titles(), titles);
  // Compared entry by entry rather than as whole maps, so a failure names the id and the index of
  // the differing shortcut.
  for (const auto& [id, list] : keys) {
    auto found = CommandTable::keys().find(id);
    ASSERT_NE(found, CommandTable::keys().end()) << id;
    ASSERT_EQ(found->second.size(), list.size()) << id;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(found->second[i].key, list[i].key) << id << " #" << i;
      EXPECT_EQ(found->second[i].mods, list[i].mods) << id << " #" << i;
    }
  }
  // The loop above only checks the ids the rows list; this size check catches any extra id in the
  // table.
  EXPECT_EQ(CommandTable::keys().size(), keys.size());
}

// `key`, `mask` and the alias pairs are all in shown form; `title` is what `make` picks without a
// given title.
struct ItemCase {
  std::string command;
  std::optional<std::string> arg;
  std::string shortcutId, title, key;
  uint64_t mask;
  std::vector<std::pair<std::string, uint64_t>> aliases;
};

TEST(CommandItemTest, ItemsShowTheirDefaultsInKeyEquivalentForm) {
  // In "newIncognitoWindow", stored "n" with Shift+Command is shown as "N" with Command. In
  // "openSplitPane", "=" is not a letter, so Control+Shift is kept as is. In "openBookmark" there
  // is neither title nor key, so the title is the id and the key is empty with Command. In
  // "nextTab", the page-down and down keys stay as stored.
  const std::vector<ItemCase> cases = {
      {"newIncognitoWindow", std::nullopt, "newIncognitoWindow", "New Incognito Window", "N", F::command, {}},
      {"openSplitPane", std::nullopt, "openSplitPane", "Open Split Pane", "=", F::control | F::shift, {{"+", F::control}}},
      {"toggleSidebar", std::nullopt, "toggleSidebar", "Auto-Hide Tabs", "s", F::command, {{"L", F::command}, {"F", F::command}}},
      {"selectTab", "3", "selectTab:3", "Select Tab 3", "3", F::command, {}},
      {"openBookmark", std::nullopt, "openBookmark", "openBookmark", "", F::command, {}},
      {"nextTab", std::nullopt, "nextTab", "Next Tab", "]", F::shift | F::command,
       {{"}", F::command}, {"\xEF\x9C\xAD", F::control}, {"\xEF\x9C\x81", F::option | F::command}}},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.shortcutId);
    // No title is passed, so the title comes from the table, or else from the shortcut id.
    auto item = CommandItem::make(c.command, c.arg);
    EXPECT_EQ(item->shortcutId(), c.shortcutId);
    EXPECT_EQ(item->title, c.title);
    EXPECT_EQ(item->defaultTitle(), c.title);
    EXPECT_EQ(item->keyEquivalent, c.key);
    EXPECT_EQ(item->keyEquivalentModifierMask, c.mask);
    // The identifier is built from the command alone, so "selectTab:3" gives
    // "velto.command.selectTab".
    EXPECT_EQ(item->identifier, "velto.command." + c.command);
    EXPECT_EQ(item->action, "commandDispatch:");
    // Every command item is aimed at the shared menu target.
    EXPECT_TRUE(item->target());
    auto aliases = item->aliasItems();
    ASSERT_EQ(aliases.size(), c.aliases.size());
    for (size_t i = 0; i < aliases.size(); ++i) {
      EXPECT_EQ(aliases[i]->keyEquivalent, c.aliases[i].first);
      EXPECT_EQ(aliases[i]->keyEquivalentModifierMask, c.aliases[i].second);
      EXPECT_TRUE(aliases[i]->hidden);
      EXPECT_TRUE(aliases[i]->allowsKeyEquivalentWhenHidden);
      EXPECT_EQ(aliases[i]->shortcutId(), c.shortcutId);
      // Aliases copy the command and arg, so they share both the shortcut id and the identifier of
      // their item.
      EXPECT_EQ(aliases[i]->identifier, item->identifier);
    }
  }
  // The default fields keep the stored form.
  auto incognito = CommandItem::make("newIncognitoWindow");
  // The primary's shown form is "N" with Command, but the remembered defaults keep stored "n" with
  // Shift+Command.
  EXPECT_EQ(incognito->defaultKey(), "n");
  EXPECT_EQ(incognito->defaultModifiers(), F::shift | F::command);
}

TEST(CommandItemTest, StandardItemsCarryTheirActionAndAliases) {
  auto paste = StandardItem::make("Paste and Match Style", "pasteAndMatchStyle:");
  EXPECT_EQ(paste->shortcutId(), "std:pasteAndMatchStyle:");
  EXPECT_EQ(paste->identifier, "velto.shortcut.std:pasteAndMatchStyle:");
  // Stored "v" with Shift+Command is shown as "V" with Command.
  EXPECT_EQ(paste->keyEquivalent, "V");
  EXPECT_EQ(paste->keyEquivalentModifierMask, F::command);
  ASSERT_EQ(paste->aliasItems().size(), 1u);
  EXPECT_EQ(paste->aliasItems()[0]->keyEquivalent, "V");
  // The alias's stored "v" with Option+Shift+Command loses Shift for the capital "V".
  EXPECT_EQ(paste->aliasItems()[0]->keyEquivalentModifierMask, F::option | F::command);

  auto fullScreen = StandardItem::make("Enter Full Screen", "toggleFullScreen:");
  // Without Shift the letter stays lower case, and the Function flag passes through unchanged.
  EXPECT_EQ(fullScreen->keyEquivalent, "f");
  EXPECT_EQ(fullScreen->keyEquivalentModifierMask, F::function);
  ASSERT_EQ(fullScreen->aliasItems().size(), 1u);
  EXPECT_EQ(fullScreen->aliasItems()[0]->keyEquivalentModifierMask, F::control | F::command);
  // `StandardItem::make` sets no target.
  EXPECT_FALSE(fullScreen->target());

  auto plain = StandardItem::plain("Thing", "", "k");
  // With an empty action the shortcut id comes from the title, and no aliases are made.
  EXPECT_EQ(plain->shortcutId(), "std:Thing");
  EXPECT_TRUE(plain->aliasItems().empty());
  // A selector with no aliases still gets its identifier from "std:" plus the selector.
  EXPECT_EQ(StandardItem::make("Quit Velto", "quit:")->identifier, "velto.shortcut.std:quit:");
}

// `names` lists the set flags in a fixed order: Shift, Control, Option, Command, Function,
// whatever order the bits are given in.
TEST(ModifierNamesTest, NamesAndFlagsFollowTheFixedOrder) {
  EXPECT_EQ(ModifierNames::names(F::shift | F::command), (std::vector<std::string>{"shift", "command"}));
  EXPECT_EQ(ModifierNames::names(F::function | F::control | F::option),
            (std::vector<std::string>{"control", "option", "function"}));
  // A flag that has no name, such as Caps Lock, yields no entry.
  EXPECT_TRUE(ModifierNames::names(F::capsLock).empty());
  // Unknown names such as "hyper" add nothing, and an empty list gives 0.
  EXPECT_EQ(ModifierNames::flags(std::vector<std::string>{"command", "hyper", "shift"}), F::shift | F::command);
  EXPECT_EQ(ModifierNames::flags(std::vector<std::string>{}), 0u);
}

}  // namespace
