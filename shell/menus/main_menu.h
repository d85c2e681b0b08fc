// The app's native menu bar: ten menus built once from the command table when the VeltoMenus
// module comes up, submenus that follow the UI's menu state (profiles, windows, bookmarks,
// extensions, history), the UI's shortcut overrides applied to the items, the shortcut list the UI
// edits, the Dock menu, the app-wide keys a page view hands on while it holds keys back, and the
// small queries other code makes of the menu bar. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/appkit/event.h"
#include "platform/appkit/image.h"
#include "platform/appkit/menu.h"
#include "shell/declared_records.h"
#include "shell/menus/command_table.h"

class CommandItem;
namespace MenuState {
struct State;
}

namespace MainMenu {

// The menus and items the dynamic parts fill; each exists (empty) before the first build.
appkit::MenuRef& moveToProfile();
appkit::MenuRef& moveToWindow();
appkit::MenuRef& profiles();
appkit::MenuItemRef& profilesSeparator();
appkit::MenuRef& riredoVeltoInProfile();
appkit::MenuItemRef& riredoVeltoInProfileItem();
appkit::MenuItemRef& profilesItem();
appkit::MenuRef& bookmarks();
long& bookmarksFixedCount();
std::vector<appkit::MenuItemRef>& bookmarkItems();
appkit::MenuRef& history();
appkit::MenuRef& extensions();
std::map<std::string, std::shared_ptr<appkit::NSImage>>& extensionIcons();

// What the dynamic submenus were last built from.
struct Snapshot {
  std::vector<shell::MenuEntry> profiles;
  std::vector<shell::MenuEntry> windows;
  std::optional<int64_t> bookmarks;
  std::vector<std::string> extensions;
  std::vector<std::vector<shell::MenuEntry>> history;
};
std::optional<Snapshot>& built();

appkit::MenuRef build();
std::vector<appkit::MenuItemRef> withAliases(const appkit::MenuItemRef& item);
std::vector<appkit::MenuItemRef> helpItems();
appkit::MenuItemRef videoTourItem();
appkit::MenuItemRef releaseNotesItem();
// The app name in menu titles: the bundle's display name, else its name, else the process name.
std::string appName();

bool performAppWideKey(const appkit::EventRef& event);
appkit::MenuItemRef appWideItem(const appkit::NSEvent& event, const appkit::MenuRef& menu);

// The Dock menu, made anew at every request from the state's profiles.
appkit::MenuRef dockMenu();

// Dynamic submenus.
void refresh();
void buildProfileMenus(const MenuState::State& state);
void buildMoveToWindow(const MenuState::State& state);
void buildBookmarkMenus(const MenuState::State& state);
void buildExtensions(const MenuState::State& state);
void buildHistory(const MenuState::State& state);
void addBookmarks(const std::vector<shell::MenuBookmark>& list, const appkit::MenuRef& menu, bool holdsArcHolders);
appkit::MenuItemRef folderItem(const std::string& title, const std::vector<shell::MenuBookmark>& children,
                               const std::string& id, bool holdsArcHolders, bool arcHolder);
bool hasGroupLinks(const std::vector<shell::MenuBookmark>& list);

// Shortcuts.
using Table = std::map<std::string, std::vector<std::vector<std::string>>>;
struct ShortcutGroup {
  appkit::MenuItemRef primary;
  std::vector<std::string> path;
  std::vector<appkit::MenuItemRef> items;
};
const std::set<std::string>& dynamicCommands();
std::optional<std::vector<std::string>>& announcedShortcuts();
extern const std::string leftArrow;
extern const std::string rightArrow;
const std::set<std::string>& caretArrows();

void walk(const appkit::MenuRef& menu, const std::vector<std::string>& path,
          const std::function<void(const appkit::MenuItemRef&, const std::vector<std::string>&)>& body);
std::vector<std::pair<std::string, ShortcutGroup>> shortcutGroups();
void applyShortcuts(const Table& table);
void setShortcut(const appkit::MenuItemRef& item, const std::vector<std::string>* binding);
// The item's key equivalent in stored form (an upper-case letter as Shift and the letter).
CommandTable::Shortcut shortcut(const appkit::NSMenuItem& item);
velto::Value::Array shortcutList();
void announceShortcuts();
bool isSwitcherKey(const appkit::NSEvent& event);
bool editsText(const runtime::Id& responder);
std::shared_ptr<CommandItem> commandItem(const std::string& shortcutId);

}  // namespace MainMenu
