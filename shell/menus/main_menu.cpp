/*
 * Builds the application's menu bar and keeps the menus that change at runtime in function-local
 * statics, so other code can reach and refill them. `build` puts fresh menus into those slots and
 * assembles each top-level menu through `sub`, which also adds every item's alias items. It then
 * registers menus with `MenuCatalog` and the application, and finally clears `built()` and calls
 * `refresh`. `performAppWideKey`, installed on the web view by `build`, searches the main menu for
 * the quit and settings items matching a key event. `dockMenu` builds a fresh menu from the
 * current profiles each time it is called.
 */
#include "shell/menus/main_menu.h"

#include "base/url.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/application.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/process_info.h"
#include "shell/menus/command_item.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/menu_catalog.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/menu_target.h"
#include "shell/updater/app_menu_target.h"
#include "shell/menus/share_menu.h"
#include "shell/services/quit_flow.h"

namespace MainMenu {

namespace {

using appkit::MenuItemRef;
using appkit::MenuRef;

// Creates the menu only on first access; later calls return the same slot, which `build`
// overwrites with a new menu.
MenuRef& plainMenu(MenuRef& slot, const char* title) {
  if (!slot) slot = appkit::NSMenu::make(title);
  return slot;
}

MenuItemRef& plainItem(MenuItemRef& slot, const char* title) {
  if (!slot) slot = appkit::NSMenuItem::make(title);
  return slot;
}

MenuItemRef cmd(const std::string& command, std::optional<std::string> arg = std::nullopt,
                std::optional<std::string> title = std::nullopt) {
  return CommandItem::make(command, std::move(arg), std::move(title));
}

// Hidden items are not shown but keep their key equivalents, so the shortcut works without a
// visible row.
MenuItemRef hiddenCmd(const std::string& command, std::optional<std::string> arg = std::nullopt) {
  auto item = CommandItem::make(command, std::move(arg));
  item->hidden = true;
  item->allowsKeyEquivalentWhenHidden = true;
  return item;
}

// With `toTarget` the action goes to the shared `MenuTarget`; otherwise no target is set here.
MenuItemRef std_(const std::string& title, const std::string& selector, bool toTarget = false) {
  auto item = StandardItem::make(title, selector);
  if (toTarget) item->setTarget(MenuTarget::sharedObject());
  return item;
}

MenuItemRef sep() { return appkit::NSMenuItem::separatorItem(); }

// A caller can pass its own menu to keep a reference to it, as the Bookmarks menu does. Each item
// is followed by its aliases, and auto-enabling is turned on.
MenuItemRef sub(const std::string& title, const std::vector<MenuItemRef>& items, MenuRef menu = nullptr) {
  if (!menu) menu = KeyEquivalentMenu::make(title);
  menu->autoenablesItems = true;
  for (const MenuItemRef& item : items) {
    for (const MenuItemRef& one : withAliases(item)) menu->addItem(one);
  }
  auto holder = appkit::NSMenuItem::make(title);
  holder->setSubmenu(menu);
  return holder;
}

// True only when the Info key holds a string that parses as a URL whose scheme begins with "http".
// A missing or non-string value gives false.
bool webAddressIn(std::string_view key) {
  const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey(key);
  if (!v.isString()) return false;
  auto url = velto::url::parse(v.asString());
  return url && url->scheme.rfind("http", 0) == 0;
}

}  // namespace

// Each accessor returns a reference, so `build` can assign a new menu and later readers see it.
MenuRef& moveToProfile() { static MenuRef m; return plainMenu(m, "Move to Profile"); }
MenuRef& moveToWindow() { static MenuRef m; return plainMenu(m, "Move to Window"); }
MenuRef& profiles() { static MenuRef m; return plainMenu(m, "Profiles"); }
MenuItemRef& profilesSeparator() {
  static MenuItemRef i;
  if (!i) i = appkit::NSMenuItem::separatorItem();
  return i;
}
MenuRef& riredoVeltoInProfile() { static MenuRef m; return plainMenu(m, "New Riredo Tamsel Window in Profile"); }
MenuItemRef& riredoVeltoInProfileItem() { static MenuItemRef i; return plainItem(i, "New Riredo Tamsel Window in Profile"); }
MenuItemRef& profilesItem() { static MenuItemRef i; return plainItem(i, "Profiles"); }
MenuRef& bookmarks() { static MenuRef m; return plainMenu(m, "Bookmarks"); }
// Set by `build` to the Bookmarks menu's item count after its fixed commands and their aliases are
// added.
long& bookmarksFixedCount() { static long n = 0; return n; }
// Collects items from several menus: the bookmarks-bar submenu item, the bookmark separator and
// command in Tabs, and the Bookmarks top item. It is emptied at the start of each `build`, so a
// rebuild does not keep items from an earlier bar.
std::vector<MenuItemRef>& bookmarkItems() { static std::vector<MenuItemRef> items; return items; }
MenuRef& history() { static MenuRef m; return plainMenu(m, "History"); }
MenuRef& extensions() { static MenuRef m; return plainMenu(m, "Extensions"); }
std::map<std::string, std::shared_ptr<appkit::NSImage>>& extensionIcons() {
  static std::map<std::string, std::shared_ptr<appkit::NSImage>> icons;
  return icons;
}
std::optional<Snapshot>& built() { static std::optional<Snapshot> s; return s; }

// Tries the display name, then the bundle name, and falls back to the process name.
std::string appName() {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    const velto::Value& v = foundation::Bundle::main().objectForInfoDictionaryKey(key);
    if (v.isString()) return v.asString();
  }
  return foundation::ProcessInfo::processInfo().processName();
}

// The item always comes first, followed by alias items only for command and standard items.
std::vector<MenuItemRef> withAliases(const MenuItemRef& item) {
  std::vector<MenuItemRef> out{item};
  if (auto c = asCommandItem(item)) {
    for (auto& a : c->aliasItems()) out.push_back(a);
  } else if (auto s = asStandardItem(item)) {
    for (auto& a : s->aliasItems()) out.push_back(a);
  }
  return out;
}

// Shown only when the bundle's Info dictionary holds an http-style address for the tour.
MenuItemRef videoTourItem() {
  auto item = cmd("videoTour");
  item->hidden = !webAddressIn("VCVideoTourURL");
  return item;
}

MenuItemRef releaseNotesItem() {
  auto item = cmd("releaseNotes");
  item->hidden = !webAddressIn("VCReleaseNotesURL");
  return item;
}

std::vector<MenuItemRef> helpItems() {
  return {cmd("reportProblem"), cmd("keyboardShortcuts"), cmd("toolTour"), videoTourItem(), releaseNotesItem(),
          sep(), cmd("copyDiagnostics"), cmd("copyLastFreeze")};
}

// Each call makes a new bar and replaces every static slot, so menus from an earlier call are no
// longer reachable through the accessors.
MenuRef build() {
  // Lets the web view send key events to the quit and settings items even when it handles keys
  // itself.
  VeltoWebView::setAppWideKeys([](const appkit::EventRef& event) { return performAppWideKey(event); });
  const std::string app = appName();
  auto main = KeyEquivalentMenu::make();

  // New menu objects each time, so a second build never reuses submenus already attached to the
  // old bar.
  moveToProfile() = appkit::NSMenu::make("Move to Profile");
  moveToWindow() = appkit::NSMenu::make("Move to Window");
  profiles() = appkit::NSMenu::make("Profiles");
  profilesSeparator() = appkit::NSMenuItem::separatorItem();
  riredoVeltoInProfile() = appkit::NSMenu::make("New Riredo Tamsel Window in Profile");
  bookmarkItems().clear();

  auto share = ShareSubmenu::make("Share");
  share->setDelegate(ShareMenu::sharedObject());
  auto services = appkit::NSMenu::make("Services");
  // The application receives the Services menu, and the same menu is used below as the submenu of
  // the app menu's Services item.
  appkit::NSApplication::shared().servicesMenu = services;

  auto add = [&](const MenuItemRef& top) { main->addItem(top); };

  // The app menu.
  auto about = appkit::NSMenuItem::make("About " + app, "showAbout:");
  // About and update checks go to the updater's target instead of the shared `MenuTarget`.
  about->setTarget(updater::appMenuTarget());
  auto updates = appkit::NSMenuItem::make("Check for Updates\u2026", "checkForUpdates:");
  updates->setTarget(updater::appMenuTarget());
  auto servicesItem = appkit::NSMenuItem::make("Services");
  servicesItem->setSubmenu(services);
  add(sub(app, {about, updates, sep(), cmd("openSettings"), cmd("importBrowserData"), sep(), servicesItem, sep(),
                std_("Hide " + app, "hide:"), std_("Hide Others", "hideOtherApplications:"),
                std_("Show All", "unhideAllApplications:"), sep(), std_("Quit " + app, "quit:", true)}));

  // File.
  riredoVeltoInProfileItem() = appkit::NSMenuItem::make("New Riredo Tamsel Window in Profile");
  riredoVeltoInProfileItem()->setSubmenu(riredoVeltoInProfile());
  auto shareItem = appkit::NSMenuItem::make("Share");
  // The Share submenu starts with the share command and its aliases, then a separator.
  for (const MenuItemRef& one : withAliases(cmd("share"))) share->addItem(one);
  share->addItem(sep());
  shareItem->setSubmenu(share);
  add(sub("File", {cmd("newTab"), cmd("newTabInGroup"), cmd("newWindow"), cmd("newIncognitoWindow"), cmd("newRiredoVelto"),
                   riredoVeltoInProfileItem(), hiddenCmd("toggleOpenLinksInRiredoVelto"), cmd("reopenClosedTab"),
                   cmd("reopenClosedWindow"), cmd("openFile"), sep(), cmd("focusCommandBar"), sep(),
                   std_("Close Window", "closeWindow:", true), cmd("closeTab"), cmd("closeAllTabs"),
                   cmd("closeDuplicateTabs"), cmd("cleanUpTabs"), sep(), cmd("savePage"), shareItem,
                   hiddenCmd("emailPageLocation"), cmd("print"), cmd("printWithSystemDialog")}));

  // Edit.
  add(sub("Edit",
          {std_("Undo", "undo:", true), std_("Redo", "redo:", true), sep(), std_("Cut", "cut:", true),
           std_("Copy", "copy:", true), cmd("copyUrl"), cmd("copyUrlAsMarkdown"), std_("Paste", "paste:", true),
           std_("Paste and Match Style", "pasteAndMatchStyle:", true), std_("Delete", "delete:"),
           std_("Select All", "selectAll:", true), sep(),
           sub("Find", {cmd("findInPage"), cmd("findAndReplace"), cmd("findNext"), cmd("findPrevious"),
                        cmd("useSelectionForFind"), cmd("jumpToSelection")}),
           sub("Spelling and Grammar",
               {std_("Show Spelling and Grammar", "showGuessPanel:"), std_("Check Document Now", "checkSpelling:"), sep(),
                std_("Check Spelling While Typing", "toggleContinuousSpellChecking:"),
                std_("Check Grammar With Spelling", "toggleGrammarChecking:"),
                std_("Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:")}),
           sub("Substitutions",
               {std_("Show Substitutions", "orderFrontSubstitutionsPanel:"), sep(),
                std_("Smart Copy/Paste", "toggleSmartInsertDelete:"), std_("Smart Quotes", "toggleAutomaticQuoteSubstitution:"),
                std_("Smart Dashes", "toggleAutomaticDashSubstitution:"), std_("Smart Links", "toggleAutomaticLinkDetection:"),
                std_("Data Detectors", "toggleAutomaticDataDetection:"),
                std_("Text Replacement", "toggleAutomaticTextReplacement:")}),
           sub("Transformations", {std_("Make Upper Case", "uppercaseWord:"), std_("Make Lower Case", "lowercaseWord:"),
                                   std_("Capitalize", "capitalizeWord:")}),
           sub("Speech", {std_("Start Speaking", "startSpeaking:"), std_("Stop Speaking", "stopSpeaking:")}),
           sub("AutoFill", {cmd("autofill", "contact"), cmd("autofill", "passwords"), cmd("autofill", "creditCard")})}));

  // View.
  auto forceReload = cmd("forceReload");
  // Marked as the alternate of the item added before it, the reload command.
  forceReload->isAlternate = true;
  auto pinnedFold = cmd("togglePinnedFold");
  // This item disappears when disabled, but its shortcut still works while hidden.
  asCommandItem(pinnedFold)->hidesWhenDisabled = true;
  pinnedFold->allowsKeyEquivalentWhenHidden = true;
  auto barItem = sub("Show Bookmarks Bar", {cmd("setBookmarksBar", "always"), cmd("setBookmarksBar", "newTab"),
                                            cmd("setBookmarksBar", "never"), sep(), cmd("toggleBookmarksBar")});
  // Recorded so bookmark-related code can reach this submenu item later.
  bookmarkItems().push_back(barItem);
  add(sub("View",
          {sub("Appearance", {cmd("setAppearance", "auto"), cmd("setAppearance", "light"), cmd("setAppearance", "dark")}),
           cmd("stop"), cmd("reload"), forceReload, sep(),
           sub("Browser Layout",
               {cmd("setTabLayout", "sidebarLeft"), cmd("setTabLayout", "sidebarRight"), cmd("setTabLayout", "top"),
                hiddenCmd("toggleTabLayout"), sep(), cmd("toggleAddressBar"), cmd("toggleCompactToolbar"),
                cmd("toggleFullUrl"), sep(), cmd("toggleSidebar"), cmd("toggleMinimalism"), barItem, pinnedFold}),
           sub("Split View", {cmd("openSplitPane"), cmd("openSplitPaneBelow"), cmd("focusNextPane"), cmd("focusPreviousPane"),
                              cmd("moveSplitPaneLeft"), cmd("moveSplitPaneRight"), cmd("moveSplitPaneUp"),
                              cmd("moveSplitPaneDown")}),
           sep(), cmd("cast"), cmd("togglePageEngine"), cmd("toggleReader"), sep(), cmd("zoomReset"), cmd("zoomIn"),
           cmd("zoomOut"), sep(), sub("Hide Elements", {cmd("hideElement"), cmd("showHiddenElements")}), sep(),
           std_("Enter Full Screen", "toggleFullScreen:"), sep(),
           sub("Developer", {cmd("viewSource"), cmd("devTools"), cmd("inspectElements"), cmd("javaScriptConsole"),
                             cmd("toggleJavaScriptFromAppleEvents"), hiddenCmd("toggleDevTools"),
                             hiddenCmd("caretBrowsing")})}));

  // Tabs.
  std::vector<MenuItemRef> tabs = {cmd("back"), cmd("forward"), sep(), cmd("nextTab"), cmd("previousTab"),
                                   hiddenCmd("moveTabDown"), hiddenCmd("moveTabUp"), cmd("searchTabs"),
                                   hiddenCmd("sortTabs", "site"), hiddenCmd("sortTabs", "title"),
                                   hiddenCmd("tabSwitcher", "forward"), hiddenCmd("tabSwitcher", "backward"),
                                   hiddenCmd("returnToPinnedUrl")};
  // Adds hidden tab-selection commands with arguments "1" to "8", one for each shortcut digit.
  for (int n = 1; n <= 8; ++n) tabs.push_back(hiddenCmd("selectTab", std::to_string(n)));
  auto pinTile = cmd("togglePin", "tile");
  asCommandItem(pinTile)->hidesWhenDisabled = true;
  pinTile->allowsKeyEquivalentWhenHidden = true;
  auto moveProfile = appkit::NSMenuItem::make("Move to Profile");
  moveProfile->setSubmenu(moveToProfile());
  auto moveWindow = appkit::NSMenuItem::make("Move to Window");
  moveWindow->setSubmenu(moveToWindow());
  auto bookmarkSep = sep();
  auto addBookmark = cmd("bookmarkPage");
  // Recorded together with the add-bookmark command, which is a separate item from the Bookmarks
  // menu's own bookmark command.
  bookmarkItems().push_back(bookmarkSep);
  bookmarkItems().push_back(addBookmark);
  for (const MenuItemRef& i :
       {hiddenCmd("selectLastTab"), sep(), cmd("togglePin"), pinTile, cmd("togglePinnedRow"), cmd("duplicateTab"),
        cmd("newGroupWithTabs"), hiddenCmd("closeTabGroup"), sep(), moveProfile, moveWindow, bookmarkSep, addBookmark, sep(),
        cmd("renameTab"), cmd("changeTabIcon"), cmd("toggleMute")})
    tabs.push_back(i);
  add(sub("Tabs", tabs));

  // Bookmarks.
  auto bookmarksMenu = KeyEquivalentMenu::make("Bookmarks");
  // Passing `bookmarksMenu` makes the same object the submenu, the `bookmarks()` slot and the menu
  // counted below.
  auto bookmarksTop = sub("Bookmarks", {cmd("bookmarkPage", std::nullopt, std::string("Bookmark This Page")),
                                        cmd("bookmarkAllTabs"), cmd("manageBookmarks"), cmd("exportBookmarks")},
                          bookmarksMenu);
  add(bookmarksTop);
  bookmarks() = bookmarksMenu;
  // The count is read from the menu because aliases may add items beyond the four commands listed.
  bookmarksFixedCount() = bookmarksMenu->numberOfItems();
  bookmarkItems().push_back(bookmarksTop);

  // History and Extensions start empty; their submenus are stored so they can be filled later.
  auto historyTop = sub("History", {});
  add(historyTop);
  history() = historyTop->submenu();
  auto extensionsTop = sub("Extensions", {});
  add(extensionsTop);
  extensions() = extensionsTop->submenu();

  // Window.
  auto minimizeAll = std_("Minimize All", "miniaturizeAll:");
  // Shown in place of Minimize as its alternate.
  minimizeAll->isAlternate = true;
  profilesItem() = appkit::NSMenuItem::make("Profiles");
  profilesItem()->setSubmenu(profiles());
  auto windowTop = sub("Window", {std_("Minimize", "performMiniaturize:"), minimizeAll, std_("Zoom", "performZoom:"),
                                  std_("Arrange in Front", "arrangeWindowsInFront:", true),
                                  std_("Keep Window on Top", "toggleKeepOnTop:", true), sep(), cmd("downloads"),
                                  cmd("taskManager"), cmd("mergeAllWindows"), profilesSeparator(), profilesItem(),
                                  hiddenCmd("openProfileMenu")});
  add(windowTop);
  auto helpTop = sub("Help", helpItems());
  add(helpTop);

  // Hands the bar and two groups of menus to the catalog.
  MenuCatalog::capture(main,
                       {services, share, moveToProfile(), moveToWindow(), profiles(), riredoVeltoInProfile(), history(),
                        extensions()},
                       {bookmarksMenu, windowTop->submenu()});
  // The application treats the Window submenu as its windows menu and the Help submenu as its help
  // menu.
  appkit::NSApplication::shared().windowsMenu = windowTop->submenu();
  appkit::NSApplication::shared().helpMenu = helpTop->submenu();
  // Cleared just before `refresh`, so no snapshot from an earlier build remains.
  built().reset();
  refresh();
  return main;
}

// Searches depth-first, looking into an item's submenu before the item itself, and returns the
// first match. Only the `quit:` action and the `openSettings` command qualify.
MenuItemRef appWideItem(const appkit::NSEvent& event, const MenuRef& menu) {
  if (!menu) return nullptr;
  for (const MenuItemRef& item : menu->items()) {
    if (auto found = appWideItem(event, item->submenu())) return found;
    auto command = asCommandItem(item);
    bool qualifies = item->action == "quit:" || (command && command->command == "openSettings");
    if (qualifies && KeyEquivalentMatch::matches(*item, event)) return item;
  }
  return nullptr;
}

// Returns true only when it handled the event. The item must pass `MenuTarget` validation first;
// quitting goes through the quit confirmation instead of `performCommand`.
bool performAppWideKey(const appkit::EventRef& event) {
  if (!event) return false;
  MenuItemRef item = appWideItem(*event, appkit::NSApplication::shared().mainMenu());
  if (!item) return false;
  if (!MenuTarget::shared().validateMenuItem(item)) return false;
  if (item->action == "quit:") {
    services::QuitFlow::shared().confirm();
    return true;
  }
  // Publishes the event while the command runs, as the menu path does, so `KeyRepeatGate` can see
  // it.
  KeyRepeatGate::Handling handling(event);
  MenuTarget::shared().performCommand(asCommandItem(item));
  return true;
}

// The menu depends on the profile count. With exactly 2 profiles, each gets its own new-window
// item; otherwise there is a single "New Window". From 3 profiles on, a per-profile new-window
// submenu is added, and from 2 on, a per-profile submenu for the last window kind. For example, 3
// profiles give New Window, the submenu, incognito, the other window item and its submenu. With 0
// or 1 profile, only three items appear.
MenuRef dockMenu() {
  auto menu = appkit::NSMenu::make();
  const auto& profiles = MenuState::current().profiles;
  size_t n = profiles.size();
  auto item = [](const std::string& command, std::optional<std::string> arg, const std::string& title) {
    auto i = CommandItem::direct(command, std::move(arg), title);
    // Each dock item is marked `windowless`.
    i->windowless = true;
    return i;
  };
  if (n == 2) {
    for (const auto& p : profiles) menu->addItem(item("newWindow", p.id, "New " + p.title + " Window"));
  } else {
    menu->addItem(item("newWindow", std::nullopt, "New Window"));
  }
  auto perProfile = [&](const std::string& title, const std::string& command) {
    auto holder = appkit::NSMenuItem::make(title);
    auto submenu = appkit::NSMenu::make(title);
    for (const auto& p : profiles) submenu->addItem(item(command, p.id, p.title));
    holder->setSubmenu(submenu);
    menu->addItem(holder);
  };
  if (n >= 3) perProfile("New Window in Profile", "newWindow");
  menu->addItem(item("newIncognitoWindow", std::nullopt, "New Incognito Window"));
  menu->addItem(item("newRiredoVelto", std::nullopt, "New Riredo Tamsel Window"));
  if (n >= 2) perProfile("New Riredo Tamsel Window in Profile", "newRiredoVelto");
  return menu;
}

}  // namespace MainMenu
