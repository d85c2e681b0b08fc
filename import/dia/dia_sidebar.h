// Dia's sidebar from its encrypted "tabs.db": a tree of windows, tabs, groups, favourites and
// pinned containers, each node in a space, the pages of a tab in its content panes (several make
// a split view). Each space with something to import becomes a space suggestion with its
// favourites, pinned tree, open tabs and open groups; the first space is the primary one.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/secret_bytes.h"
#include "import/records.h"
#include "import/sqlite_snapshot.h"

namespace velto_import {

struct DiaSidebar {
  std::vector<SpaceSuggestion> spaces;
  std::optional<std::string> primarySpaceId;
  bool operator==(const DiaSidebar&) const = default;

  struct Node {
    int64_t id = 0;
    std::string kind, space;
  };
  struct Pane {
    std::string url, title;
    std::optional<std::string> customTitle;
  };
  struct Group {
    std::string title;
    std::optional<std::string> icon, color;
  };
  struct Tree {
    std::map<int64_t, std::vector<Node>> children;
    std::map<int64_t, Group> groups;
    std::map<int64_t, Pane> panes;
    std::vector<Pane> panesOf(const Node& node) const;
    std::vector<ImportedTab> flatTabs(const Node& node, bool pinned, int depth) const;
    std::vector<BookmarkNode> bookmarks(const Node& node, int depth) const;
    std::optional<BookmarkNode> folder(const Node& node, int depth) const;
  };

  static bool exists(const std::string& profile);
  // notFound "Dia keeps no sidebar file in this profile", unreadable "Dia's data can't be opened
  // by this build" without the build's settings, or the database's failures.
  static DiaSidebar load(const std::string& profile, const std::string& folder, const velto::SecretBytes& rootKey);
  // unreadable "Dia's sidebar file has no tabs" without the nodes table, or SQLite's message.
  static DiaSidebar read(SQLiteSnapshot& snapshot, const std::string& profileId);
  static std::optional<std::string> emoji(const std::optional<std::string>& icon);
  static std::optional<std::string> groupColor(const std::optional<std::string>& theme);
  static std::optional<std::string> spaceColor(const std::optional<std::string>& theme);
};

}  // namespace velto_import
