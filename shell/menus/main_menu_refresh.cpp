// The submenus of the menu bar that follow the UI's menu state, rebuilt only when their input
// changed since they were last built.
#include "base/url.h"
#include "base/strings.h"
#include "platform/appkit/image.h"
#include "shell/menus/command_item.h"
#include "shell/menus/main_menu.h"
#include "shell/menus/menu_state.h"

namespace MainMenu {

namespace {

using appkit::MenuItemRef;
using appkit::MenuRef;

// Builds a label that can't be chosen; used for section headings and for the "Empty" placeholder
// in submenus that have nothing else to show.
MenuItemRef disabledItem(const std::string& title) {
  auto item = appkit::NSMenuItem::make(title);
  item->enabled = false;
  return item;
}

// The folder symbol, looked up once for every folder item.
std::shared_ptr<appkit::NSImage> folderImage() {
  // A function-local static, so the symbol is looked up on the first call and every later folder
  // item shares the same image object.
  static const std::shared_ptr<appkit::NSImage> image = appkit::NSImage::systemSymbol("folder", 16);
  return image;
}

// Reduces the state to what the five builders read, so refresh can compare by value; each
// extension becomes one "id|title|icon" string, with an absent icon as empty, so a change to any
// of the three counts as a change, and history packs the closed tabs and closed groups as two
// lists.
Snapshot snapshotOf(const MenuState::State& s) {
  Snapshot snap;
  snap.profiles = s.profiles;
  snap.windows = s.windows;
  snap.bookmarks = s.bookmarksRevision;
  for (const auto& e : s.extensions) snap.extensions.push_back(e.id + "|" + e.title + "|" + e.icon.value_or(""));
  snap.history = {s.recentlyClosed, s.recentlyClosedGroups};
  return snap;
}

}  // namespace

// Rebuilds only the submenus whose part of the snapshot changed, but every time resyncs bookmark
// item visibility and reapplies the shortcut table, which also reaches any items the builds just
// made.
void refresh() {
  const MenuState::State& state = MenuState::current();
  Snapshot next = snapshotOf(state);
  // Copied before built() is overwritten so the comparisons below still see the previous snapshot.
  std::optional<Snapshot> old = built();
  built() = next;
  // Nothing has been built yet, so every submenu is built regardless of content.
  if (!old) {
    buildProfileMenus(state);
    buildMoveToWindow(state);
    buildBookmarkMenus(state);
    buildExtensions(state);
    buildHistory(state);
  } else {
    if (old->profiles != next.profiles) buildProfileMenus(state);
    if (old->windows != next.windows) buildMoveToWindow(state);
    // Bookmarks compare only by revision number; when either side lacks a revision they are
    // rebuilt on every refresh, e.g. 7 then 7 skips, 7 then 8 or 7 then none rebuilds.
    if (!next.bookmarks || !old->bookmarks || *old->bookmarks != *next.bookmarks) buildBookmarkMenus(state);
    if (old->extensions != next.extensions) buildExtensions(state);
    if (old->history != next.history) buildHistory(state);
  }
  // Only items whose hidden flag differs from the state are touched; items already matching are
  // left as they are.
  for (const MenuItemRef& item : bookmarkItems()) {
    if (item->hidden != !state.bookmarksShown) item->hidden = !state.bookmarksShown;
  }
  applyShortcuts(state.shortcuts);
}

// Fills the move, switch and new-in-profile submenus from the same profile list in state order;
// checkmarks come from p.current, set directly with tracksChecked off.
void buildProfileMenus(const MenuState::State& state) {
  moveToProfile()->removeAllItems();
  for (const auto& p : state.profiles) {
    auto item = CommandItem::direct("moveTabToProfile", p.id, p.title);
    item->tracksChecked = false;
    item->state = p.current ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
    moveToProfile()->addItem(item);
  }
  profiles()->removeAllItems();
  // With zero or one profile the Profiles item, its separator and the riredoVeltoInProfile item
  // are hidden, though their submenus are still filled.
  bool few = state.profiles.size() < 2;
  profilesItem()->hidden = few;
  profilesSeparator()->hidden = few;
  for (const auto& p : state.profiles) {
    auto switchItem = CommandItem::direct("switchProfile", p.id, p.title);
    switchItem->tracksChecked = false;
    switchItem->state = p.current ? appkit::NSControlStateValueOn : appkit::NSControlStateValueOff;
    profiles()->addItem(switchItem);
    // Each switch item is followed by a newWindow item marked as its alternate; applyShortcuts
    // later hides any such alternate whose command has no binding.
    auto window = CommandItem::direct("newWindow", p.id, p.title + " \u2197", 0);
    window->commandAlternateOf = switchItem;
    window->isAlternate = true;
    window->tracksChecked = false;
    profiles()->addItem(window);
  }
  // After the per-profile pairs come the fixed profile commands, rebuilt with the rest each time.
  profiles()->addItem(appkit::NSMenuItem::separatorItem());
  profiles()->addItem(CommandItem::make("nextProfile"));
  profiles()->addItem(CommandItem::make("previousProfile"));
  profiles()->addItem(appkit::NSMenuItem::separatorItem());
  profiles()->addItem(CommandItem::make("newProfile"));
  riredoVeltoInProfile()->removeAllItems();
  riredoVeltoInProfileItem()->hidden = few;
  for (const auto& p : state.profiles) riredoVeltoInProfile()->addItem(CommandItem::direct("newRiredoVelto", p.id, p.title));
}

void buildMoveToWindow(const MenuState::State& state) {
  moveToWindow()->removeAllItems();
  for (const auto& w : state.windows) moveToWindow()->addItem(CommandItem::direct("moveTabToWindow", w.id, w.title));
  // The separator appears only when at least one window was listed; the "new" argument item is
  // always last.
  if (!state.windows.empty()) moveToWindow()->addItem(appkit::NSMenuItem::separatorItem());
  moveToWindow()->addItem(CommandItem::direct("moveTabToWindow", std::string("new"), "New Window"));
}

// Searches depth first: a folder counts only through its contents, and an entry with no url is
// checked as the empty string, so the result is true only if some leaf link has an http, https or
// file scheme.
bool hasGroupLinks(const std::vector<shell::MenuBookmark>& list) {
  for (const auto& b : list) {
    if (b.children) {
      if (hasGroupLinks(*b.children)) return true;
      continue;
    }
    std::optional<std::string> scheme = velto::url::scheme(b.url.value_or(""));
    if (scheme == "http" || scheme == "https" || scheme == "file") return true;
  }
  return false;
}

// holdsArcHolders is handed to the children; arcHolder marks this folder itself, and then Restore
// Arc Folders is offered once, after the sidebar item, if any direct subfolder holds such a link.
MenuItemRef folderItem(const std::string& title, const std::vector<shell::MenuBookmark>& children, const std::string& id,
                       bool holdsArcHolders, bool arcHolder) {
  auto item = appkit::NSMenuItem::make(title);
  item->image = folderImage();
  auto menu = appkit::NSMenu::make(title);
  item->setSubmenu(menu);
  addBookmarks(children, menu, holdsArcHolders);
  // addBookmarks added nothing here, so the placeholder is the folder's only item.
  if (children.empty()) menu->addItem(disabledItem("Empty"));
  if (hasGroupLinks(children)) {
    menu->addItem(appkit::NSMenuItem::separatorItem());
    menu->addItem(CommandItem::direct("addFolderToSidebar", id, "Add to Sidebar as Group"));
    if (arcHolder) {
      for (const auto& child : children) {
        if (child.children && hasGroupLinks(*child.children)) {
          menu->addItem(CommandItem::direct("restoreArcFolders", id, "Restore Arc Folders as Groups"));
          break;
        }
      }
    }
  }
  return item;
}

void addBookmarks(const std::vector<shell::MenuBookmark>& list, const MenuRef& menu, bool holdsArcHolders) {
  for (const auto& b : list) {
    if (b.children) {
      // Subfolders never pass holding on (false), so only one level can hold Arc holders; e.g. a
      // folder titled "Work (Arc)" directly in Bookmarks Bar qualifies, the same title in Other
      // Bookmarks or deeper down doesn't.
      menu->addItem(folderItem(b.title, *b.children, b.id, false, holdsArcHolders && b.title.ends_with(" (Arc)")));
    } else {
      // A bookmark with an empty title shows its url instead, or an empty title when it has no
      // url.
      menu->addItem(CommandItem::direct("openBookmark", b.id, !b.title.empty() ? b.title : b.url.value_or("")));
    }
  }
}

void buildBookmarkMenus(const MenuState::State& state) {
  // Keeps the first bookmarksFixedCount items placed by the initial build and removes everything
  // after them from the end, so only the dynamic tail is replaced.
  MenuRef menu = bookmarks();
  while (menu->numberOfItems() > bookmarksFixedCount()) menu->removeItemAtIndex(menu->numberOfItems() - 1);
  // This separator follows the fixed items even when no recent bookmarks come next.
  menu->addItem(appkit::NSMenuItem::separatorItem());
  const shell::MenuBookmarks& lists = state.bookmarks;
  if (!lists.recentBookmarks.empty()) {
    menu->addItem(disabledItem("Recent Bookmarks"));
    addBookmarks(lists.recentBookmarks, menu, false);
    menu->addItem(appkit::NSMenuItem::separatorItem());
  }
  // Bookmarks Bar and Other Bookmarks are always present as folder items, with an Empty
  // placeholder for an empty list; only Bookmarks Bar lets its folders be Arc holders.
  auto listItem = [&](const std::string& title, const std::vector<shell::MenuBookmark>& list, bool arc) {
    auto item = appkit::NSMenuItem::make(title);
    item->image = folderImage();
    auto submenu = appkit::NSMenu::make(title);
    addBookmarks(list, submenu, arc);
    if (list.empty()) submenu->addItem(disabledItem("Empty"));
    item->setSubmenu(submenu);
    menu->addItem(item);
  };
  listItem("Bookmarks Bar", lists.bookmarksBar, true);
  listItem("Other Bookmarks", lists.otherBookmarks, false);
}

// Icons are cached by their data URL string, so an unchanged icon is decoded once across rebuilds;
// one that fails to decode leaves the item without an image and isn't cached, so it is tried again
// on the next build.
void buildExtensions(const MenuState::State& state) {
  extensions()->removeAllItems();
  for (const auto& e : state.extensions) {
    auto item = CommandItem::direct("openExtension", e.id, e.title);
    if (e.icon) {
      auto cached = extensionIcons().find(*e.icon);
      if (cached != extensionIcons().end()) {
        item->image = cached->second;
      } else if (auto decoded = appkit::NSImage::fromDataURL(*e.icon)) {
        // Shown at 16 by 16 points, from the decoded bitmap at its own resolution.
        auto image = appkit::NSImage::withCGImage(decoded->cgImage(), {16, 16});
        extensionIcons()[*e.icon] = image;
        item->image = image;
      }
    }
    extensions()->addItem(item);
  }
  if (!state.extensions.empty()) extensions()->addItem(appkit::NSMenuItem::separatorItem());
  extensions()->addItem(CommandItem::make("manageExtensions"));
  extensions()->addItem(CommandItem::make("addExtension"));
  // Kept hidden, yet its key equivalent still works.
  auto pin = CommandItem::make("pinExtensions");
  pin->hidden = true;
  pin->allowsKeyEquivalentWhenHidden = true;
  extensions()->addItem(pin);
}

// Rebuilt whole each time; closed tabs and closed groups both run restoreClosed with their own
// ids, and the groups section appears only when it has entries.
void buildHistory(const MenuState::State& state) {
  MenuRef menu = history();
  menu->removeAllItems();
  menu->addItem(CommandItem::make("showHistory"));
  menu->addItem(CommandItem::make("clearBrowsingData"));
  menu->addItem(appkit::NSMenuItem::separatorItem());
  menu->addItem(disabledItem("Recently Closed"));
  for (const auto& e : state.recentlyClosed) menu->addItem(CommandItem::direct("restoreClosed", e.id, e.title));
  if (state.recentlyClosed.empty()) menu->addItem(disabledItem("Empty"));
  if (!state.recentlyClosedGroups.empty()) {
    menu->addItem(appkit::NSMenuItem::separatorItem());
    menu->addItem(disabledItem("Recently Closed Groups"));
    for (const auto& e : state.recentlyClosedGroups) menu->addItem(CommandItem::direct("restoreClosed", e.id, e.title));
  }
  menu->addItem(appkit::NSMenuItem::separatorItem());
  menu->addItem(CommandItem::make("clearRecentlyClosed"));
}

}  // namespace MainMenu
