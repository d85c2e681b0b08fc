/*
 * Holds the menu state in one function-local static and the last bookmarks sent in another. An
 * update builds a fresh state through make, which copies in the stored bookmarks so they survive
 * it. setBookmarks writes those stored bookmarks and the current state together, under a revision
 * that grows by one on each call.
 */
#include "shell/menus/menu_state.h"

namespace shell {
// Equal only when id, title and current all match.
bool operator==(const MenuEntry& a, const MenuEntry& b) {
  return a.id == b.id && a.title == b.title && a.current == b.current;
}
}  // namespace shell

namespace MenuState {

State& current() {
  // Created on first call and shared by every caller afterwards.
  static State state;
  return state;
}

std::optional<SentBookmarks>& sentBookmarks() {
  static std::optional<SentBookmarks> sent;
  return sent;
}

State make(const shell::MenuStateUpdate& u) {
  State s;
  // The sets are built from the update's lists, so duplicate keys collapse into one.
  if (u.checked) s.checked = {u.checked->begin(), u.checked->end()};
  if (u.disabled) s.disabled = {u.disabled->begin(), u.disabled->end()};
  s.titles = u.titles.value_or(std::map<std::string, std::string>{});
  s.profiles = u.profiles.value_or(std::vector<shell::MenuEntry>{});
  s.windows = u.windows.value_or(std::vector<shell::MenuEntry>{});
  s.recentlyClosed = u.recentlyClosed.value_or(std::vector<shell::MenuEntry>{});
  s.recentlyClosedGroups = u.recentlyClosedGroups.value_or(std::vector<shell::MenuEntry>{});
  s.warnBeforeQuitting = u.warnBeforeQuitting.value_or(false);
  s.warnBeforeClosingWindow = u.warnBeforeClosingWindow.value_or(false);
  s.undoReopensClosedTab = u.undoReopensClosedTab.value_or(false);
  s.linksOpenInRiredoVelto = u.linksOpenInRiredoVelto.value_or(false);
  s.riredoVeltoShortcutFromAnyApp = u.riredoVeltoShortcutFromAnyApp.value_or(false);
  // Missing means shown, unlike the other flags, which default to off.
  s.bookmarksShown = u.bookmarksShown.value_or(true);
  s.downloadsInProgress = u.downloadsInProgress.value_or(0);
  s.extensions = u.extensions.value_or(std::vector<shell::MenuExtension>{});
  // Shortcut overrides and mouse bindings stay empty when the update leaves them out.
  if (u.shortcuts) s.shortcuts = *u.shortcuts;
  if (u.mouseShortcuts) s.mouseShortcuts = *u.mouseShortcuts;
  // The update carries no bookmarks. Without this, every update would blank the bookmark menus
  // until the next setBookmarks.
  if (const auto& sent = sentBookmarks()) {
    s.bookmarks = sent->lists;
    s.bookmarksRevision = sent->revision;
  }
  s.fromApp = true;
  return s;
}

void setBookmarks(const shell::MenuBookmarks& bookmarks) {
  // The first call gets revision 1, the next 2, and so on.
  int64_t revision = sentBookmarks() ? sentBookmarks()->revision + 1 : 1;
  sentBookmarks() = SentBookmarks{bookmarks, revision};
  current().bookmarks = bookmarks;
  current().bookmarksRevision = revision;
}

}  // namespace MenuState
