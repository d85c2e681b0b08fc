// The UI's snapshot of its windows, tabs and profiles as scripts read it: parsed from the pushed
// dictionary with every missing or mistyped value at its default, nothing refused.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"

namespace control {

struct ScriptTabState {
  std::string id, title, url;
  bool loading = false, pinned = false;
};

struct ScriptWindowState {
  std::string id, title, profileId;
  bool incognito = false;
  std::optional<std::string> activeTabId;
  std::vector<ScriptTabState> tabs;
};

struct ScriptProfileState {
  std::string id, name;
};

struct ScriptState {
  std::vector<ScriptWindowState> windows;
  std::vector<ScriptProfileState> profiles;

  static ScriptState parse(const velto::Value::Object& snapshot);
  // The first window of that id.
  const ScriptWindowState* window(const std::string& id) const;
  // The first window in the snapshot's order holding a tab of that id, with the tab.
  std::optional<std::pair<const ScriptWindowState*, const ScriptTabState*>> tab(const std::string& id) const;
  // Front to back: the windows whose ids the front-to-back native order names first (the first
  // window of each id), then every other window in the snapshot's order.
  std::vector<const ScriptWindowState*> ordered(const std::vector<std::string>& frontToBackIds) const;
};

}  // namespace control
