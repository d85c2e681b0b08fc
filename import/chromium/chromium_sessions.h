// Open tabs of a Chromium-family profile from its session files: the command log ("SNSS", plain
// or with each record sealed under the browser's value key) replayed into windows, tabs with
// their navigations, and tab groups, then the shown page of each normal window's tabs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "import/records.h"

namespace velto_import::ChromiumSessions {

struct SessionFile {
  std::string path;
  bool encrypted = false;
};
// "Sessions/Session_<n>" and "Sessions_Encrypted/Session_<n>", newest stamp first (plain before
// encrypted on a tie); else "Current Session" and "Last Session" where they exist.
std::vector<SessionFile> sessionFiles(const std::string& profile);
// Whether the tabs can only be read with the key: an encrypted file and no complete plain one.
bool needsKey(const std::string& profile);
bool isComplete(const std::string& plainFile);
// Throws ImportError: unreadable "Not a Chromium session file" or "This session file is
// incomplete", locked (no key, or the key doesn't open it), unsupported for another version.
OpenTabs parse(const std::vector<uint8_t>& bytes, const velto::SecretBytes* key);

struct Navigation {
  int32_t index = 0;
  std::string url, title;
};
struct TabState {
  int32_t windowId = 0, visualIndex = 0, currentNavigation = 0;
  std::vector<Navigation> navigations;  // by index
  bool pinned = false;
  std::optional<std::string> group;
  std::optional<double> lastActive;
  void prune(int32_t from, int32_t count);
};
struct WindowState {
  int32_t selectedTab = 0;
  std::optional<int32_t> type;
};
struct State {
  std::map<int32_t, TabState> tabs;
  std::map<int32_t, WindowState> windows;
  std::map<std::string, ImportedTabGroup> groups;
  void apply(uint8_t id, std::span<const uint8_t> payload);
  OpenTabs session() const;
};

}  // namespace velto_import::ChromiumSessions
