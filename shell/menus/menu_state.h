// The one process-wide menu state the UI pushes: check marks, disabled keys, title overrides, the
// lists shown in menus, the settings that change native behaviour, the user's shortcut overrides
// and mouse bindings. An update replaces the whole state but the bookmarks, which arrive on their
// own with a revision. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/declared_records.h"

namespace MenuState {

struct State {
  std::set<std::string> checked;
  std::set<std::string> disabled;
  std::map<std::string, std::string> titles;
  std::vector<shell::MenuEntry> profiles;
  std::vector<shell::MenuEntry> windows;
  shell::MenuBookmarks bookmarks;
  std::optional<int64_t> bookmarksRevision;
  std::vector<shell::MenuEntry> recentlyClosed;
  std::vector<shell::MenuEntry> recentlyClosedGroups;
  bool warnBeforeQuitting = false;
  bool warnBeforeClosingWindow = false;
  bool undoReopensClosedTab = false;
  bool linksOpenInRiredoVelto = false;
  bool riredoVeltoShortcutFromAnyApp = false;
  bool bookmarksShown = true;
  int64_t downloadsInProgress = 0;
  std::map<std::string, std::vector<std::vector<std::string>>> shortcuts;
  std::map<std::string, std::vector<std::string>> mouseShortcuts;
  std::vector<shell::MenuExtension> extensions;
  bool fromApp = false;
};

State& current();

// The state an update makes: everything from the update (missing keys at their defaults), the
// last bookmarks sent, and fromApp on.
State make(const shell::MenuStateUpdate& update);
// Stores bookmarks under the next revision, into the current state too.
void setBookmarks(const shell::MenuBookmarks& bookmarks);

struct SentBookmarks {
  shell::MenuBookmarks lists;
  int64_t revision = 0;
};
std::optional<SentBookmarks>& sentBookmarks();

}  // namespace MenuState

namespace shell {
bool operator==(const MenuEntry& a, const MenuEntry& b);
}
